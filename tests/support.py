"""What the test modules share: how an outcome is described, small helpers, child interpreters.

The refusal texts are defined once, in model.py, which predicts them; tests import them from
there. Fixtures live in conftest.py, where pytest finds them; everything here is a plain function,
class or constant, so that the child scripts, which run outside pytest, can import it too.

Tests that can crash the interpreter (memory-failure sweeps, thread storms, subinterpreters,
shutdown races) run their work in a child process, so that a crash is reported as a failed test
with the child's output instead of taking the test run down with it.
"""

from __future__ import annotations

import json
import os
import shlex
import signal
import subprocess
import sys
import textwrap
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from typing import Any

import model

import tarv
import tarv._tarv as m

CLASSES = [m.Named, m.Names, m.Proof, m.ProofKind, m.Prover]


# The most released blocks any of the module's pools keeps for reuse. A static_assert beside the
# pools' capacity (MAX_SPARES) fails the build if it ever keeps more.
MOST_SPARES_KEPT = 1024
# More live objects of one kind than the module keeps released ones of any kind for reuse:
# holding this many leaves nothing to reuse, so the next object of that kind is a real allocation.
MORE_THAN_KEPT = 2 * MOST_SPARES_KEPT
KIND_NOTE = [model.argument_note("kind")]
PROOF_NOTE = [model.argument_note("proof")]

# --- outcomes ---------------------------------------------------------------------------------


@dataclass(frozen=True)
class Raised:
    """How a call ended that raised: the exception's class, its args, its notes (None if none).

    A value of its own type, so that it is never mistaken for a result, not even a tuple.
    """

    type: type[BaseException]
    args: tuple[Any, ...]
    notes: list[str] | None = None


def raised(exc_type: type[BaseException], message: str, notes: list[str] | None = None) -> Raised:
    """The outcome of a refusal that carries one message."""
    return Raised(exc_type, (message,), notes)


def refused(message: str) -> Raised:
    """The outcome of an authorization refusal."""
    return raised(m.AuthorizationError, message)


def outcome(call, *args, **kwargs) -> Any:
    """What `call` returned, or a Raised; the exception itself is not kept alive."""
    try:
        return call(*args, **kwargs)
    except BaseException as e:  # noqa: BLE001 - the test compares whatever was raised
        return Raised(type(e), e.args, getattr(e, "__notes__", None))


_EXCEPTIONS = {
    cls.__name__: cls for cls in (m.AuthorizationError, TypeError, ValueError, UnicodeEncodeError)
}


def predicted(call, *args, **kwargs) -> Any:
    """What the model says `call` of the model returns, or the Raised it predicts."""
    try:
        return call(*args, **kwargs)
    except model.Refused as r:
        return Raised(_EXCEPTIONS[r.exc_name], r.exc_args, r.notes or None)


# --- small helpers ----------------------------------------------------------------------------


class Marker:
    """A weakly referenceable object to put inside a reference cycle."""


class Value:
    """A plain object that equals only itself, so identity checks mean something; a fresh one per
    use has an exact reference count (it is never immortal)."""

    def __init__(self, i: int = 0) -> None:
        self.i = i

    def __repr__(self) -> str:
        return f"Value({self.i})"


def raises(call, cls: type[BaseException], message: str) -> str | None:
    """What is wrong with the outcome of `call` if it must raise `cls` with the one argument
    `message`, or None when that is what it did (for child scripts, which report findings)."""
    try:
        call()
    except cls as exc:
        if exc.args != (message,):
            return f"expected {cls.__name__}({message!r}), got arguments {exc.args!r}"
        return None
    except BaseException as exc:  # noqa: BLE001 - any other outcome is the finding
        return f"expected {cls.__name__}, got {type(exc).__name__}: {exc}"
    return f"expected {cls.__name__}, got no exception"


class Text(str):
    """A str subclass: accepted as a kind text, read back as a plain str."""


def refcounts(objects) -> list[int]:
    return [sys.getrefcount(o) for o in objects]


def readable(named) -> bool:
    """True if `named.value` can be read, False if it is refused as out of scope."""
    try:
        named.value  # noqa: B018 - reading it is the test
    except m.AuthorizationError as e:
        assert e.args == (model.OUT_OF_SCOPE,)
        return False
    return True


def entered_then_closed(*values) -> tuple:
    """The Named values of a names scope over `values`, entered and then exited."""
    scope = m.names(*values)
    named = scope.__enter__()
    scope.__exit__(None, None, None)
    return named


def unencodable(text: str) -> Raised:
    """The outcome of define_proof(text) for a text with no UTF-8 form: the interpreter's error."""
    try:
        text.encode("utf-8")
    except UnicodeEncodeError as e:
        return Raised(UnicodeEncodeError, e.args, KIND_NOTE)
    raise AssertionError(f"{text!r} encodes")


# --- child interpreters -----------------------------------------------------------------------

# The directory that holds the tarv package this process imported. The child starts in it and
# finds it first on its path, so it never picks up a source tree without the built extension.
TARV_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(tarv.__file__)))
# The test directory, next on the child's path, so that child scripts import model.py too.
TESTS = os.path.dirname(os.path.abspath(__file__))


# Whether this interpreter is started through TARV_TEST_LAUNCHER (an emulator, for one): then
# nothing that starts sys.executable by itself can start it, and its threads run far slower.
LAUNCHED = "TARV_TEST_LAUNCHER" in os.environ


def python_command() -> list[str]:
    """The command that starts a fresh interpreter of this Python.

    TARV_TEST_LAUNCHER, when set, is a command line put in front of the interpreter, such as an
    emulator that runs an interpreter built for another architecture.
    """
    return [*shlex.split(os.environ.get("TARV_TEST_LAUNCHER", "")), sys.executable]


def child_env(extra: dict[str, str] | None = None) -> dict[str, str]:
    env = dict(os.environ)
    path = env.get("PYTHONPATH")
    env["PYTHONPATH"] = os.pathsep.join([TARV_ROOT, TESTS, *([path] if path else [])])
    env.pop("PYTHONSTARTUP", None)
    env["PYTHONFAULTHANDLER"] = "1"
    if extra:
        env.update(extra)
    return env


def run_python(
    *arguments: str,
    cwd: str | os.PathLike[str] = TARV_ROOT,
    env: dict[str, str] | None = None,
    timeout: float = 300,
) -> subprocess.CompletedProcess[str]:
    """Run this Python with `arguments` and return the finished process (text output).

    `env` is added to the child's environment. The exit status is the caller's to judge, with
    `describe` for the message; `output` does both for a child that must succeed.
    """
    return subprocess.run(
        [*python_command(), *arguments],
        cwd=cwd,
        env=child_env(env),
        capture_output=True,
        text=True,
        timeout=timeout,
        check=False,
    )


def run_code(code: str, *args: str, **options: Any) -> subprocess.CompletedProcess[str]:
    """`run_python` of `python -c code args`; the code may be indented as a whole."""
    return run_python("-c", textwrap.dedent(code), *args, **options)


def run_each(
    script: str, cases: list[str], *args: str, timeout: float = 300
) -> dict[str, subprocess.CompletedProcess[str]]:
    """`run_python(script, case, *args)` for every case, side by side: each is its own process."""
    workers = max(1, min(8, len(os.sched_getaffinity(0)) - 1))
    with ThreadPoolExecutor(max_workers=workers) as pool:
        done = pool.map(lambda case: run_python(script, case, *args, timeout=timeout), cases)
        return dict(zip(cases, done, strict=True))


def last_json(proc: subprocess.CompletedProcess[str]) -> Any:
    """The JSON object a child printed as its last line of output, or None if it printed none."""
    lines = proc.stdout.strip().splitlines()
    return json.loads(lines[-1]) if lines and lines[-1].startswith("{") else None


def output(proc: subprocess.CompletedProcess[str]) -> str:
    """The standard output of a child that must have exited with status 0."""
    assert proc.returncode == 0, describe(proc)
    return proc.stdout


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
