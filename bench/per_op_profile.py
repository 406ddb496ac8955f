#!/usr/bin/env python3
"""Where one operation's instructions go: callgrind's per-function counts, per operation.

    python bench/bench.py --instructions --keep-profiles DIR
    python bench/per_op_profile.py DIR name tarv [--top 25]

The instruction mode leaves two profiles per operation and variant, of the same child with
few and with many loop passes.  Subtracting the self count of every function in the first
from the second and dividing by the extra operations leaves what one operation costs, by
function, with startup and setup cancelled as in the totals.
"""

from __future__ import annotations

import argparse
import glob
import os
import re
import subprocess
import sys

from operations import UNROLL

# A function line of callgrind_annotate: "  1,234 (12.3%)  file:function [object]".
LINE = re.compile(r"\s*([\d,]+) \([^)]*\)\s+(\S.*)$")


def self_counts(path):
    argv = ["callgrind_annotate", "--inclusive=no", "--auto=no", "--threshold=100", path]
    out = subprocess.run(argv, capture_output=True, text=True, check=True).stdout
    counts = {}
    for line in out.splitlines():
        match = LINE.match(line)
        if match and "PROGRAM TOTALS" not in line:
            function = match.group(2).strip()
            counts[function] = counts.get(function, 0) + int(match.group(1).replace(",", ""))
    return counts


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("directory")
    parser.add_argument("operation", help="an operation key, e.g. name, prove, require_refused")
    parser.add_argument("variant", help="tarv, rival, floor or alloc")
    parser.add_argument("--top", type=int, default=25)
    args = parser.parse_args(argv)
    pattern = os.path.join(args.directory, f"callgrind.{args.operation}.{args.variant}.*")
    runs = sorted((int(path.rsplit(".", 1)[1]), path) for path in glob.glob(pattern))
    if len(runs) != 2:
        sys.exit(f"per_op_profile: expected two profiles matching {pattern}")
    (low, low_path), (high, high_path) = runs
    operations = (high - low) * UNROLL
    few, many = self_counts(low_path), self_counts(high_path)
    per_op = {f: (many.get(f, 0) - few.get(f, 0)) / operations for f in few.keys() | many.keys()}
    print(f"{args.operation} on {args.variant}: {sum(per_op.values()):.1f} instructions per op")
    ranked = sorted(per_op.items(), key=lambda item: -item[1])[: args.top]
    for function, count in ranked:
        if abs(count) >= 0.5:
            print(f"{count:9.1f}  {function}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
