#!/usr/bin/env bash
# Runs Kestrel on its OpenGL back end, then on its Direct3D 9 back end (the
# Direct3D 9 stand-in drawing with the same OpenGL driver), one after the
# other so that neither disturbs the other's timing, and prints for each of
# the 28 tests the two rates and the ratio dx9/ogl: 1 means the Direct3D 9
# layering costs nothing next to OpenGL, below 1 is what it costs.
#
#   cmake --preset release && cmake --build --preset release --target kestrel
#   perf/compare-dx9.sh
#
# A back end that falls back to the CPU is stopped at once and shows as -.
# Takes a few minutes on llvmpipe.
set -euo pipefail
cd "$(dirname "$0")/.."

kestrel=build/release/bench/kestrel
if [[ ! -x $kestrel ]]; then
  echo "compare-dx9: $kestrel is not built (cmake --build --preset release --target kestrel)" >&2
  exit 1
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Runs one back end into $tmp/<name>.out; the runtime is chosen when test 1
# makes its first stream, so a fall-back shows within the first seconds.
run() {
  local name=$1
  echo "compare-dx9: running VXR_RUNTIME=$name $kestrel" >&2
  VXR_RUNTIME=$name "$kestrel" >"$tmp/$name.out" 2>"$tmp/$name.err" &
  local pid=$! tick status=0
  for ((tick = 0; tick < 100; ++tick)); do
    if grep -q "falling back to CPU" "$tmp/$name.err"; then
      kill "$pid" 2>/dev/null || true
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  wait "$pid" || status=$?
  if grep -q "falling back to CPU" "$tmp/$name.err"; then
    echo "compare-dx9: no $name back end here (it fell back to the CPU)" >&2
    : >"$tmp/$name.out"
  elif ((status != 0)); then
    echo "compare-dx9: $name run exited with status $status" >&2
    tail -n 5 "$tmp/$name.err" >&2
  fi
}

run ogl
run dx9

# A result line is the 28-character label, " : ", the rate and its unit.
awk -v oglFile="$tmp/ogl.out" '
  / : [0-9.infa-]+(GiB\/sec|BogoGFLOPS) \(/ {
    label = substr($0, 1, 28)
    rest = substr($0, 32)
    rate = rest
    sub(/(GiB\/sec|BogoGFLOPS).*/, "", rate)
    if (FILENAME == oglFile) {
      if (!(label in seen)) order[++count] = label
      seen[label] = 1
      ogl[label] = rate
      unit[label] = rest ~ /GiB\/sec/ ? "GiB/sec" : "BogoGFLOPS"
    } else {
      if (!(label in seen)) { order[++count] = label; seen[label] = 1 }
      dx9[label] = rate
      unit[label] = rest ~ /GiB\/sec/ ? "GiB/sec" : "BogoGFLOPS"
    }
  }
  END {
    printf "%-28s %12s %12s %12s\n", "test", "ogl", "dx9", "dx9/ogl"
    for (i = 1; i <= count; ++i) {
      label = order[i]
      o = label in ogl ? ogl[label] : "-"
      d = label in dx9 ? dx9[label] : "-"
      ratio = "-"
      if (o != "-" && d != "-" && o + 0 > 0) ratio = sprintf("%.3f", (d + 0) / (o + 0))
      printf "%-28s %12s %12s %12s  %s\n", label, o, d, ratio, unit[label]
    }
  }
' "$tmp/ogl.out" "$tmp/dx9.out"
