#!/usr/bin/env bash
# The cost of the layers under the Windows build, as same-run ratios: each
# line of `dx9` and of `ogl` run by kestrel.exe under Wine (Wine's Direct3D 9
# and WGL over the machine's OpenGL driver) against the same line of the
# Linux program (dx9 through Kestrel's Direct3D 9 stand-in, ogl through its
# WGL stand-in, over the same driver). Linux and Windows runs alternate,
# one test at a time, round after round; each figure is the median of the
# rounds and the ratio is Windows / Linux (1: the layers cost nothing).
#
# The ceiling column is perf/oglraw --draw-only on the same driver and in
# the same rounds: the test's drawing alone, each draw flushed and the loop
# finished before the clock stops. A kernel line of either back end under
# Wine above it by more than TOLERANCE (default 0.05, the noise of these
# runs) is flagged ABOVE-CEILING: it would count work that never ran.
# Transfers are not flagged (the dx9 ones move host copies and may beat the
# ceiling honestly).
#
#   cmake --build --preset release --target kestrel oglraw
#   cmake --build --preset windows --target kestrel
#   perf/compare-windows.sh                          # 3 rounds, tests 1-28
#   ROUNDS=5 TESTS="9 11 23 28" perf/compare-windows.sh
#
# Results are unchecked (--no-check), as in perf/ratios. Every timed loop
# ends by waiting until the device has drawn what Wine queued, so the dx9
# lines count work done. Takes the better part of an hour per round on two
# cores.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-env.sh

linux=build/release/bench/kestrel
windows=build/windows/bench/kestrel.exe
oglraw=build/release/perf/oglraw
for program in "$linux" "$windows" "$oglraw"; do
  if [[ ! -f $program ]]; then
    echo "compare-windows: $program is not built" >&2
    exit 1
  fi
done
rounds=${ROUNDS:-3}
tests=${TESTS:-$(seq -s ' ' 1 28)}

kestrel_start_wine
out="$kestrel_wine_dir/results"
mkdir -p "$out"
for ((round = 1; round <= rounds; ++round)); do
  for test in $tests; do
    echo "compare-windows: round $round, ceiling, test $test" >&2
    "$oglraw" --draw-only "$test" >"$out/ceiling-$test-$round.txt"
  done
  for backend in dx9 ogl; do
    for test in $tests; do
      echo "compare-windows: round $round, $backend, test $test" >&2
      "$linux" --runtime "$backend" --no-check --tests "$test" \
        --json "$out/linux-$backend-$test-$round.json" >/dev/null
      # A program that faults at exit (README, Windows) keeps its line when
      # its results file is complete.
      json="$out/windows-$backend-$test-$round.json"
      status=0
      "$KESTREL_WINE" "$windows" --runtime "$backend" --no-check --tests "$test" \
        --json "$json" >/dev/null || status=$?
      if ((status != 0)); then
        if ! python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$json" 2>/dev/null; then
          echo "compare-windows: kestrel.exe exited with status $status and no results" >&2
          exit 1
        fi
        echo "compare-windows: kestrel.exe exited with status $status after its results" >&2
      fi
    done
  done
done

python3 - "$out" "${TOLERANCE:-0.05}" <<'PYTHON'
import glob, json, os, statistics, sys

tolerance = float(sys.argv[2])
rates = {}  # (platform, backend, test) -> [rate per round]
labels = {}
# oglraw prints Kestrel's lines: "<label> : <rate><unit> (...)", test n on
# line n + 2.
for path in glob.glob(os.path.join(sys.argv[1], "ceiling-*.txt")):
    number = int(os.path.basename(path).split("-")[1])
    with open(path) as f:
        for line in f:
            if ") : " in line:
                rate = line.split(") : ", 1)[1].split("GiB")[0].split("Bogo")[0]
                rates.setdefault(("ceiling", "", number), []).append(float(rate))
for path in glob.glob(os.path.join(sys.argv[1], "*.json")):
    platform, backend = os.path.basename(path).split("-")[:2]
    with open(path) as f:
        for run in json.load(f)["runs"]:
            for test in run["tests"]:
                labels[test["number"]] = test["label"]
                if test["median"] is not None:
                    rates.setdefault((platform, backend, test["number"]), []).append(test["median"])

print(f"{'test':32} {'backend':7} {'linux':>12} {'windows':>12} {'ceiling':>12} "
      f"{'windows/linux':>14} {'windows/ceiling':>16}")
for backend in ("dx9", "ogl"):
    for number in sorted(labels):
        linux = rates.get(("linux", backend, number))
        windows = rates.get(("windows", backend, number))
        if not linux or not windows:
            continue
        a, b = statistics.median(linux), statistics.median(windows)
        ceiling = rates.get(("ceiling", "", number))
        c = statistics.median(ceiling) if ceiling else None
        ratio = f"{b / a:.2f}" if a else "-"
        above = b / c if c else None
        line = (f"{number:2} {labels[number]:29} {backend:7} {a:12.3f} {b:12.3f} "
                f"{c if c is not None else float('nan'):12.3f} {ratio:>14} "
                f"{f'{above:.2f}' if above is not None else '-':>16}")
        if (above is not None and above > 1 + tolerance and
                not labels[number].startswith(("download", "readback"))):
            line += "  ABOVE-CEILING"
        print(line)
PYTHON
