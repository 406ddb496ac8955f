"""Run Python code in a fresh interpreter that imports the same tarv as the test process.

Tests that can crash the interpreter (memory-failure sweeps, thread storms, subinterpreters,
shutdown races) run their work in a child process, so that a crash is reported as a failed test
with the child's output instead of taking the test run down with it.
"""

from __future__ import annotations

import os
import shlex
import signal
import subprocess
import sys
import textwrap

import tarv

# The directory that holds the tarv package this process imported. The child starts in it and
# finds it first on its path, so it never picks up a source tree without the built extension.
TARV_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(tarv.__file__)))


def python_command() -> list[str]:
    """The command that starts a fresh interpreter of this Python.

    TARV_TEST_LAUNCHER, when set, is a command line put in front of the interpreter, such as an
    emulator that runs an interpreter built for another architecture.
    """
    return [*shlex.split(os.environ.get("TARV_TEST_LAUNCHER", "")), sys.executable]


def child_env(extra: dict[str, str] | None = None) -> dict[str, str]:
    env = dict(os.environ)
    path = env.get("PYTHONPATH")
    env["PYTHONPATH"] = TARV_ROOT + (os.pathsep + path if path else "")
    env.pop("PYTHONSTARTUP", None)
    env["PYTHONFAULTHANDLER"] = "1"
    if extra:
        env.update(extra)
    return env


def run_python(
    code: str, *args: str, timeout: float = 120, env: dict[str, str] | None = None
) -> subprocess.CompletedProcess[str]:
    """Run `code` with `python -c` and return the finished process (text output)."""
    return subprocess.run(
        [*python_command(), "-c", textwrap.dedent(code), *args],
        cwd=TARV_ROOT,
        env=child_env(env),
        capture_output=True,
        text=True,
        timeout=timeout,
        check=False,
    )


def describe(proc: subprocess.CompletedProcess[str]) -> str:
    """A readable account of how a child ended, for assertion messages."""
    rc = proc.returncode
    how = f"exit status {rc}"
    if rc < 0:
        try:
            how = f"killed by {signal.Signals(-rc).name}"
        except ValueError:
            how = f"killed by signal {-rc}"
    tail_out = proc.stdout[-4000:]
    tail_err = proc.stderr[-8000:]
    return f"child {how}\n--- stdout (tail) ---\n{tail_out}\n--- stderr (tail) ---\n{tail_err}"
