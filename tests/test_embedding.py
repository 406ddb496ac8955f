"""A program that embeds the interpreter may finalise it and initialise it again, and use tarv in
every life.

Each life starts with nothing of the one before: no kept instance or record block from the earlier
interpreter's allocator is handed out again, and the classes, exception types and messages are
made anew. The program is compiled against this interpreter's own library, so it runs wherever
that library can be linked.
"""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import sysconfig

import pytest
from support import LAUNCHED, child_env, describe

LIVES = 3

PROGRAM = r"""
#include <Python.h>
#include <stdio.h>
#include <stdlib.h>

/* Runs the script named by argv[1] in each of several lives of the interpreter. */
int main(int argc, char** argv) {
  if (argc != 3) return 2;
  FILE* file = fopen(argv[1], "rb");
  if (file == NULL) return 3;
  static char script[1 << 16];
  size_t size = fread(script, 1, sizeof script - 1, file);
  fclose(file);
  script[size] = '\0';
  int lives = atoi(argv[2]);
  for (int life = 1; life <= lives; ++life) {
    Py_Initialize();
    if (PyRun_SimpleString(script) != 0) return 10 + life;
    if (Py_FinalizeEx() < 0) return 20 + life;
    printf("life %d ended\n", life);
    fflush(stdout);
  }
  return 0;
}
"""

# One life's use of tarv: its classes, exception type, messages and first objects all made in this
# life; more objects of every class than the module keeps for reuse, released so that the pools
# are full; refusals of every kind; a re-import in the same life, which must give the same classes;
# and objects still alive when the interpreter is finalised.
LIFE = r"""
import gc, sys
try:
    # Everything made in this life is traced from here on; an object or block left from an earlier
    # life has no traceback.
    import tracemalloc
    tracemalloc.start()
except RuntimeError:
    tracemalloc = None  # 3.11 cannot trace again once it has been finalised
import tarv
from model import MAX_SUBJECTS
from tarv import AuthorizationError, define_proof, name, names

CLASSES = (tarv.Named, tarv.Names, tarv.Proof, tarv.ProofKind, tarv.Prover, tarv.AuthorizationError)
# Every class of an earlier life was marked at its end.
assert not any(hasattr(cls, "earlier_life") for cls in CLASSES)


def made_in_this_life(*objects):
    if tracemalloc is None:
        return True
    return all(tracemalloc.get_object_traceback(o) is not None for o in objects)


def message(call):
    try:
        call()
    except Exception as error:
        return error.args[0]
    raise AssertionError("not refused")


MANY = 3000
prover = define_proof("Life")
kind = prover.kind
first = [name(0), names(0), prover.prove(), kind, prover]
closed = names(0)
closed.__exit__(None, None, None)
too_many = range(MAX_SUBJECTS + 1)
texts = [message(closed.__enter__), message(closed.__enter__), message(lambda: names(*too_many))]
assert made_in_this_life(*CLASSES, *first, *texts)
for _ in range(2):
    scopes = [names(object(), object()) for _ in range(MANY)]
    entered = [scope.__enter__() for scope in scopes]
    proofs = [prover.prove(*pair, evidence=[pair]) for pair in entered]
    for proof, pair in zip(proofs, entered):
        kind.require(proof, *pair)
    loose = [name(i) for i in range(MANY)]
    kinds = [prover.kind for _ in range(MANY)]
    provers = [define_proof("Many") for _ in range(MANY)]
    for scope in scopes:
        scope.__exit__(None, None, None)
    assert message(lambda: kind.require(proofs[0], *entered[0])) == texts[0]
    refusals = [(lambda: names(*too_many), ValueError), (lambda: define_proof(""), ValueError),
                (lambda: kind.require(loose[0]), TypeError)]
    for bad, exc in refusals:
        try:
            bad()
        except exc:
            pass
        else:
            raise AssertionError("not refused")
    del scopes, entered, proofs, loose, kinds, provers

# The module object is freed while instances live, and imported again in the same life.
old = tarv._tarv
survivor, old_proof = name("survivor"), prover.prove()
for module in ("tarv", "tarv._tarv"):
    del sys.modules[module]
del tarv, old, name, names, define_proof, AuthorizationError
gc.collect()
import tarv
again = tarv._tarv
assert (again.Named, again.Names, again.Proof, again.ProofKind, again.Prover,
        again.AuthorizationError) == CLASSES
kind.require(prover.prove(survivor), survivor)
assert survivor.value == "survivor" and old_proof.kind == "Life"
released = [again.name(i) for i in range(MANY)]
del released

# Left alive for the interpreter's finalisation to release, some of them (held by the sys module)
# after the module object has been freed.
keep = [again.names(kind, prover), prover.prove(survivor, evidence=survivor), *first]
sys.tarv_late = [(again.name(i), prover.prove(), kind, again.names(i)) for i in range(MANY)]
for cls in CLASSES:
    cls.earlier_life = True
print("life used tarv")
"""


def link_flags() -> list[str]:
    """The compiler and linker flags that embed this interpreter, from its build configuration."""
    config = sysconfig.get_config_var
    libdir = config("LIBDIR")
    flags = [f"-I{sysconfig.get_path('include')}", f"-L{libdir}", f"-Wl,-rpath,{libdir}"]
    flags.append(f"-lpython{config('LDVERSION')}")
    for name in ("LIBS", "SYSLIBS", "LINKFORSHARED"):
        flags += (config(name) or "").split()
    return flags


@pytest.fixture(scope="module")
def embedding_program(tmp_path_factory) -> str:
    if LAUNCHED:
        pytest.skip("the program would be built for this machine, not for the emulated one")
    compiler = shutil.which(os.environ.get("CC", "cc"))
    if compiler is None:
        pytest.skip("no C compiler to build the embedding program with")
    directory = tmp_path_factory.mktemp("embedding")
    source, program = directory / "embed.c", directory / "embed"
    source.write_text(PROGRAM)
    build = subprocess.run(
        [compiler, str(source), "-o", str(program), *link_flags()],
        capture_output=True,
        text=True,
        check=False,
    )
    if build.returncode != 0:
        pytest.skip(f"this interpreter's library cannot be linked into a program: {build.stderr}")
    return str(program)


def test_each_life_of_a_reinitialised_interpreter_uses_tarv(embedding_program, tmp_path) -> None:
    script = tmp_path / "life.py"
    script.write_text(LIFE)
    # The embedded interpreter looks for its standard library where this one has it.
    env = child_env({"PYTHONHOME": sys.base_prefix})
    proc = subprocess.run(
        [embedding_program, str(script), str(LIVES)],
        env=env,
        capture_output=True,
        text=True,
        timeout=300,
        check=False,
    )
    assert proc.returncode == 0, describe(proc)
    expected = "".join(f"life used tarv\nlife {life} ended\n" for life in range(1, LIVES + 1))
    assert proc.stdout == expected, describe(proc)
    assert proc.stderr == "", describe(proc)
