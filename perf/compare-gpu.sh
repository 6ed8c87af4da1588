#!/usr/bin/env bash
# Sets Kestrel's figures on one GPU back end next to a reference, the two
# programs running one after the other so that neither disturbs the other's
# timing, and prints for each of the 28 tests the two rates and their ratio:
#
#   perf/compare-gpu.sh ogl   Kestrel on its OpenGL back end, then oglraw
#                             --direct (the same GL work made straight on the
#                             driver, on the stream textures through
#                             framebuffer objects, as the back end does it);
#                             ratio kestrel/raw: 1 means the runtime costs
#                             nothing, below 1 is what it costs (above 1:
#                             Kestrel was faster than the raw calls).
#   perf/compare-gpu.sh dx9   Kestrel on its OpenGL back end, then on its
#                             Direct3D 9 back end (the Direct3D 9 stand-in
#                             drawing with the same OpenGL driver); ratio
#                             dx9/ogl: 1 means the Direct3D 9 layering costs
#                             nothing next to OpenGL, below 1 is what it costs.
#
#   cmake --preset release && cmake --build --preset release --target kestrel oglraw
#
# A Kestrel run that falls back to the CPU (no such back end built in, or no
# OpenGL display) is stopped at once. With ogl, Kestrel not running on OpenGL
# or not built leaves only the raw figures; with dx9, a back end that falls
# back shows as -. Messages on standard error begin with compare-ogl: or
# compare-dx9:. Takes a few minutes on llvmpipe. The programs run one after
# the other, once: perf/ratios interleaves them test by test over several
# rounds and takes medians.
set -euo pipefail
cd "$(dirname "$0")/.."

backend=${1:-}
if [[ $# -ne 1 || ($backend != ogl && $backend != dx9) ]]; then
  echo "usage: perf/compare-gpu.sh ogl|dx9" >&2
  exit 2
fi
me=compare-$backend
kestrel=build/release/bench/kestrel
raw=build/release/perf/oglraw

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fellBack() { grep -q "falling back to CPU" "$tmp/$1.err"; }

# Runs Kestrel on back end $1 into $tmp/$1.out and $tmp/$1.err and sets
# `status` to its exit status. The runtime is chosen when test 1 makes its
# first stream, so a fall-back to the CPU shows on standard error within the
# first seconds: the run is stopped then and its output emptied.
runKestrel() {
  local name=$1 pid tick
  echo "$me: running VXR_RUNTIME=$name $kestrel" >&2
  VXR_RUNTIME=$name "$kestrel" >"$tmp/$name.out" 2>"$tmp/$name.err" &
  pid=$!
  for ((tick = 0; tick < 100; ++tick)); do
    if fellBack "$name"; then
      kill "$pid" 2>/dev/null || true
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  status=0
  wait "$pid" || status=$?
  if fellBack "$name"; then : >"$tmp/$name.out"; fi
}

# Prints the table of the result lines of files $1 and $2 (in that column
# order) under the column names $3 and $4, with the ratio $5 ("1/2" or
# "2/1") named $6. Rows: the tests of file 2 in its order ($7 = second), or
# of file 1 then those only file 2 has ($7 = both).
table() {
  # A result line is the 28-character label, " : ", the rate and its unit.
  awk -v firstFile="$1" -v name1="$3" -v name2="$4" -v ratioOf="$5" -v ratioName="$6" \
    -v rowsFrom="$7" '
    / : [0-9.infa-]+(GiB\/sec|BogoGFLOPS) \(/ {
      label = substr($0, 1, 28)
      rest = substr($0, 32)
      rate = rest
      sub(/(GiB\/sec|BogoGFLOPS).*/, "", rate)
      file = FILENAME == firstFile ? 1 : 2
      if (file == 2 || rowsFrom == "both") {
        if (!(label in seen)) order[++count] = label
        seen[label] = 1
      }
      rates[file, label] = rate
      unit[label] = rest ~ /GiB\/sec/ ? "GiB/sec" : "BogoGFLOPS"
    }
    END {
      printf "%-28s %12s %12s %12s\n", "test", name1, name2, ratioName
      for (i = 1; i <= count; ++i) {
        label = order[i]
        a = (1, label) in rates ? rates[1, label] : "-"
        b = (2, label) in rates ? rates[2, label] : "-"
        over = ratioOf == "1/2" ? a : b
        under = ratioOf == "1/2" ? b : a
        ratio = "-"
        if (over != "-" && under != "-" && under + 0 > 0) {
          ratio = sprintf("%.3f", (over + 0) / (under + 0))
        }
        printf "%-28s %12s %12s %12s  %s\n", label, a, b, ratio, unit[label]
      }
    }
  ' "$1" "$2"
}

compareOGL() {
  if [[ ! -x $raw ]]; then
    echo "$me: $raw is not built (cmake --build --preset release --target oglraw)" >&2
    exit 1
  fi
  : >"$tmp/ogl.out"
  local note=""
  if [[ -x $kestrel ]]; then
    runKestrel ogl
    if fellBack ogl; then
      note="Kestrel has no OpenGL back end here (it fell back to the CPU): raw figures only"
    elif ((status != 0)); then
      note="kestrel exited with status $status; tests it did not report show as -"
      tail -n 5 "$tmp/ogl.err" >&2
    fi
  else
    note="$kestrel is not built: raw figures only"
  fi
  echo "$me: running $raw" >&2
  "$raw" --direct >"$tmp/raw.out"
  [[ -z $note ]] || echo "$me: $note" >&2
  table "$tmp/ogl.out" "$tmp/raw.out" kestrel raw 1/2 kestrel/raw second
}

compareDX9() {
  if [[ ! -x $kestrel ]]; then
    echo "$me: $kestrel is not built (cmake --build --preset release --target kestrel)" >&2
    exit 1
  fi
  local name
  for name in ogl dx9; do
    runKestrel "$name"
    if fellBack "$name"; then
      echo "$me: no $name back end here (it fell back to the CPU)" >&2
    elif ((status != 0)); then
      echo "$me: $name run exited with status $status" >&2
      tail -n 5 "$tmp/$name.err" >&2
    fi
  done
  table "$tmp/ogl.out" "$tmp/dx9.out" ogl dx9 2/1 dx9/ogl both
}

if [[ $backend == ogl ]]; then compareOGL; else compareDX9; fi
