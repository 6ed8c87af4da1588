#!/usr/bin/env bash
# Runs Kestrel on its OpenGL back end, then oglraw --direct (the same GL work
# made straight on the driver, on the stream textures through framebuffer
# objects, as the back end does it), one after the other so that neither disturbs the
# other's timing, and prints for each of the 28 tests the two rates and the
# ratio kestrel/raw: 1 means the runtime costs nothing, below 1 is what it
# costs (above 1: Kestrel was faster than the raw calls).
#
#   cmake --preset release && cmake --build --preset release --target kestrel oglraw
#   perf/compare-ogl.sh
#
# Where Kestrel cannot run on OpenGL (no back end built in, or no OpenGL
# display: it then falls back to the CPU, which is stopped at once) or is not
# built, only the raw figures are printed. Takes a few minutes on llvmpipe.
# The two programs run one after the other, once: perf/ratios interleaves
# them test by test over several rounds and takes medians.
set -euo pipefail
cd "$(dirname "$0")/.."

kestrel=build/release/bench/kestrel
raw=build/release/perf/oglraw
if [[ ! -x $raw ]]; then
  echo "compare-ogl: $raw is not built (cmake --build --preset release --target oglraw)" >&2
  exit 1
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
: >"$tmp/kestrel.out"

# The runtime is chosen when test 1 makes its first stream, so a fall-back
# to the CPU shows on standard error within the first seconds.
fellBack() { grep -q "falling back to CPU" "$tmp/kestrel.err"; }

kestrelNote=""
if [[ -x $kestrel ]]; then
  echo "compare-ogl: running VXR_RUNTIME=ogl $kestrel" >&2
  VXR_RUNTIME=ogl "$kestrel" >"$tmp/kestrel.out" 2>"$tmp/kestrel.err" &
  pid=$!
  for ((tick = 0; tick < 100; ++tick)); do
    if fellBack; then
      kill "$pid" 2>/dev/null || true
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  status=0
  wait "$pid" || status=$?
  if fellBack; then
    kestrelNote="Kestrel has no OpenGL back end here (it fell back to the CPU): raw figures only"
    : >"$tmp/kestrel.out"
  elif ((status != 0)); then
    kestrelNote="kestrel exited with status $status; tests it did not report show as -"
    tail -n 5 "$tmp/kestrel.err" >&2
  fi
else
  kestrelNote="$kestrel is not built: raw figures only"
fi

echo "compare-ogl: running $raw" >&2
"$raw" --direct >"$tmp/raw.out"

[[ -z $kestrelNote ]] || echo "compare-ogl: $kestrelNote" >&2

# A result line is the 28-character label, " : ", the rate and its unit.
awk -v kestrelFile="$tmp/kestrel.out" '
  / : [0-9.infa-]+(GiB\/sec|BogoGFLOPS) \(/ {
    label = substr($0, 1, 28)
    rest = substr($0, 32)
    rate = rest
    sub(/(GiB\/sec|BogoGFLOPS).*/, "", rate)
    if (FILENAME == kestrelFile) {
      kestrel[label] = rate
    } else {
      order[++count] = label
      raw[label] = rate
      unit[label] = rest ~ /GiB\/sec/ ? "GiB/sec" : "BogoGFLOPS"
    }
  }
  END {
    printf "%-28s %12s %12s %12s\n", "test", "kestrel", "raw", "kestrel/raw"
    for (i = 1; i <= count; ++i) {
      label = order[i]
      k = label in kestrel ? kestrel[label] : "-"
      ratio = "-"
      if (k != "-" && raw[label] + 0 > 0) ratio = sprintf("%.3f", (k + 0) / (raw[label] + 0))
      printf "%-28s %12s %12s %12s  %s\n", label, k, raw[label], ratio, unit[label]
    }
  }
' "$tmp/kestrel.out" "$tmp/raw.out"
