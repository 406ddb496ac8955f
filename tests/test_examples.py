"""The example programs and the samples of the README, the package page and the documentation
site run to completion and show what they claim to show."""

import os
from pathlib import Path

import pytest
import readme_samples
from support import describe, run_python

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"

# The complete standard output of each example. Every refusal line names the exact refusal, so a
# check that accepted the wrong proof, or refused it for the wrong reason, changes the output.
EXPECTED = {
    "merge_sorted.py": """\
merged: (0, 1, 2, 3, 4, 5, 7, 8, 9)
evidence: 4 5
unsorted input: not sorted at position 1
swapped proofs: refused: Proof does not match the exact ordered named arguments
renamed value: refused: Proof does not match the exact ordered named arguments
impostor authority: refused: Proof was not issued by the required authority
merged in scope: (10, 15, 20, 25)
after the scope: refused: Named values are outside their active scope
""",
    "validated_requests.py": """\
200 moved 1200 from alice to bob
400 unknown account
400 insufficient funds
proof of another request: refused: Proof does not match the exact ordered named arguments
rogue authority: refused: Proof was not issued by the required authority
handlers can issue proofs: False
replayed request: refused: Named values are outside their active scope
reading a retired request: refused: Named values are outside their active scope
balances: {'alice': 8800, 'bob': 3700}
""",
    "transaction_rows.py": """\
lock of another row: refused: Proof does not match the exact ordered named arguments
after commit: {'alice': 300, 'bob': 300}
escaped handle: refused: Named values are outside their active scope
escaped lock: refused: Named values are outside their active scope
rolled back: bob would be overdrawn
handle after rollback: refused: Named values are outside their active scope
after rollback: {'alice': 300, 'bob': 300}
""",
}


def test_every_example_is_checked():
    assert sorted(p.name for p in EXAMPLES.glob("*.py")) == sorted(EXPECTED)


@pytest.mark.parametrize("script", sorted(EXPECTED))
def test_example_output(script, tmp_path):
    # Run from an empty directory so that only the installed package can be imported.
    result = run_python(str(EXAMPLES / script), cwd=tmp_path, env={"PYTHONSAFEPATH": "1"})
    assert result.returncode == 0, describe(result)
    assert result.stderr == ""
    assert result.stdout == EXPECTED[script]


SAMPLES = readme_samples.samples()


def test_readme_has_samples():
    # A change of the fence marker would otherwise leave every sample unchecked.
    assert len(SAMPLES) >= 2 and all(s.output for s in SAMPLES)


@pytest.mark.parametrize("sample", SAMPLES, ids=[s.id for s in SAMPLES])
def test_readme_sample_output(sample, tmp_path):
    if "multiprocessing" in sample.source and "TARV_TEST_LAUNCHER" in os.environ:
        # Its workers and the spawn start method's children start sys.executable itself, which
        # cannot pass through the launcher.
        pytest.skip("starts child processes, which cannot pass through TARV_TEST_LAUNCHER")
    script = tmp_path / f"{sample.stem}.py"
    script.write_text(sample.source)
    result = run_python(str(script), cwd=tmp_path, env={"PYTHONSAFEPATH": "1"})
    assert result.returncode == 0, describe(result)
    assert result.stderr == ""
    assert result.stdout == sample.output
