#!/usr/bin/env python3
"""Build the Cython rival for one interpreter, on demand, outside the source tree.

    python bench/rival/build.py          # prints the directory holding the built module

The module is compiled into ``bench/build/rival-<interpreter tag>-<digest>/``, where the digest
covers the source and this script, so a changed source or a new interpreter builds afresh and
an unchanged one is reused.  Cython and setuptools are taken from the interpreter if it has
them; otherwise they are installed from PyPI into ``bench/build/tools-<tag>/`` (never into the
interpreter's own environment).
"""

from __future__ import annotations

import hashlib
import importlib.util
import os
import subprocess
import sys
import sysconfig

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "rival.pyx")
BUILD_ROOT = os.path.join(os.path.dirname(HERE), "build")
TOOLS = ("Cython>=3.0", "setuptools")


def _tag():
    return sys.implementation.cache_tag or f"py{sys.version_info[0]}{sys.version_info[1]}"


def _digest():
    digest = hashlib.sha256()
    for path in (SOURCE, os.path.abspath(__file__)):
        with open(path, "rb") as source:
            digest.update(source.read())
    digest.update(sys.version.encode())
    return digest.hexdigest()[:12]


def target_dir():
    return os.path.join(BUILD_ROOT, f"rival-{_tag()}-{_digest()}")


def _tools_path():
    """A directory to put on sys.path for Cython and setuptools, or None if both are here."""
    missing = [name for name in ("Cython", "setuptools") if importlib.util.find_spec(name) is None]
    if not missing:
        return None
    tools = os.path.join(BUILD_ROOT, f"tools-{_tag()}")
    if not os.path.isdir(os.path.join(tools, "Cython")):
        pip = [sys.executable, "-m", "pip", "install", "--quiet", "--target", tools, *TOOLS]
        subprocess.run(pip, check=True, stdout=sys.stderr)
    return tools


def _compile(target):
    """Runs in a child interpreter: cythonize and compile into `target`."""
    from Cython.Build import cythonize
    from setuptools import Distribution, Extension

    temp = os.path.join(target, "tmp")
    extension = Extension("rival", [SOURCE], extra_compile_args=["-O2"])
    modules = cythonize([extension], build_dir=temp, quiet=True, language_level=3)
    distribution = Distribution({"name": "rival", "ext_modules": modules})
    command = distribution.get_command_obj("build_ext")
    command.build_lib = target
    command.build_temp = temp
    distribution.run_command("build_ext")


def ensure_built():
    """The directory holding this interpreter's compiled rival, building it if needed."""
    target = target_dir()
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    if os.path.exists(os.path.join(target, "rival" + suffix)):
        return target
    os.makedirs(target, exist_ok=True)
    env = dict(os.environ)
    tools = _tools_path()
    if tools:
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [tools, env.get("PYTHONPATH")]))
    argv = [sys.executable, os.path.abspath(__file__), "--compile", target]
    done = subprocess.run(argv, env=env, capture_output=True, text=True, check=False)
    if done.returncode != 0:
        sys.exit(f"bench: building the Cython rival failed:\n{done.stdout}{done.stderr}")
    return target


def load():
    """Import this interpreter's rival, building it first if needed."""
    target = ensure_built()
    if target not in sys.path:
        sys.path.insert(0, target)
    import rival

    return rival


if __name__ == "__main__":
    if sys.argv[1:2] == ["--compile"]:
        _compile(sys.argv[2])
    else:
        print(ensure_built())
