#!/usr/bin/env bash
# The cost of the layers under the Windows build, as same-run ratios: each
# line of `dx9` and of `ogl` run by kestrel.exe under Wine (Wine's Direct3D 9
# and WGL over the machine's OpenGL driver) against the same line of the
# Linux program (dx9 through Kestrel's Direct3D 9 stand-in, ogl through its
# WGL stand-in, over the same driver). Linux and Windows runs alternate,
# one test at a time, round after round; each rate is the median of the
# rounds, and each ratio the median of the rounds' ratios (a round's
# Windows rate over the same round's Linux rate: 1, the layers cost nothing).
#
# The ceiling column is perf/oglraw --draw-only on the same driver, run just
# before the test's other programs in each round: the test's drawing alone,
# each draw flushed and the loop finished before the clock stops. A kernel line of either back end under
# Wine above it by more than TOLERANCE (default 0.05, the noise of these
# runs) is flagged ABOVE-CEILING: it would count work that never ran.
# Transfers are not flagged (the dx9 ones move host copies and may beat the
# ceiling honestly).
#
#   cmake --build --preset release --target kestrel oglraw
#   cmake --build --preset windows --target kestrel
#   perf/compare-windows.sh                          # 3 rounds, every test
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
# Every test of the benchmark's table, as oglraw lists them ("N label").
tests=${TESTS:-$("$oglraw" --list | cut -d ' ' -f 1 | tr '\n' ' ')}

kestrel_start_wine
out="$kestrel_wine_dir/results"
mkdir -p "$out"
for ((round = 1; round <= rounds; ++round)); do
  for test in $tests; do
    echo "compare-windows: round $round, ceiling, test $test" >&2
    "$oglraw" --draw-only "$test" >"$out/ceiling-$test-$round.txt"
    for backend in dx9 ogl; do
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
rates = {}  # (platform, backend, test) -> {round: rate}
labels = {}
# oglraw prints Kestrel's lines: "<label> : <rate><unit> (...)", test n on
# line n + 2.
for path in glob.glob(os.path.join(sys.argv[1], "ceiling-*.txt")):
    number, round_ = map(int, os.path.basename(path)[:-4].split("-")[1:3])
    with open(path) as f:
        for line in f:
            if ") : " in line:
                rate = line.split(") : ", 1)[1].split("GiB")[0].split("Bogo")[0]
                rates.setdefault(("ceiling", "", number), {})[round_] = float(rate)
for path in glob.glob(os.path.join(sys.argv[1], "*.json")):
    platform, backend, _, round_ = os.path.basename(path)[:-5].split("-")
    with open(path) as f:
        for run in json.load(f)["runs"]:
            for test in run["tests"]:
                labels[test["number"]] = test["label"]
                if test["median"] is not None:
                    rates.setdefault((platform, backend, test["number"]), {})[int(round_)] = (
                        test["median"])


def rate(runs):
    return statistics.median(runs.values()) if runs else None


def round_ratio(measured, reference):
    """The median of the rounds' ratios: each round ran the two one after the
    other, so a machine that slows down between rounds slows both."""
    pairs = [measured[r] / reference[r] for r in measured if reference.get(r)]
    return statistics.median(pairs) if pairs else None


def show(value, width, digits):
    return f"{value:{width}.{digits}f}" if value is not None else f"{'-':>{width}}"


print(f"{'test':32} {'backend':7} {'linux':>12} {'windows':>12} {'ceiling':>12} "
      f"{'windows/linux':>14} {'windows/ceiling':>16}")
for backend in ("dx9", "ogl"):
    for number in sorted(labels):
        linux = rates.get(("linux", backend, number))
        windows = rates.get(("windows", backend, number))
        if not linux or not windows:
            continue
        ceiling = rates.get(("ceiling", "", number), {})
        above = round_ratio(windows, ceiling)
        line = (f"{number:2} {labels[number]:29} {backend:7} {show(rate(linux), 12, 3)} "
                f"{show(rate(windows), 12, 3)} {show(rate(ceiling), 12, 3)} "
                f"{show(round_ratio(windows, linux), 14, 2)} {show(above, 16, 2)}")
        if (above is not None and above > 1 + tolerance and
                not labels[number].startswith(("download", "readback"))):
            line += "  ABOVE-CEILING"
        print(line)
PYTHON
