# Sourced by scripts/test-windows and perf/compare-windows.sh: a private X
# display (Xvfb on a free display number) and a fresh Wine prefix in a
# temporary directory, for running Windows programs under Wine; both are
# removed when the calling script exits. Exports DISPLAY, WINEPREFIX,
# WINEDEBUG and KESTREL_WINE (scripts/wine, which starts a Windows program
# under Wine).
KESTREL_WINE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/wine
export KESTREL_WINE

kestrel_wine_cleanup() {
  WINEPREFIX="$kestrel_wine_dir/prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  if [[ -n ${kestrel_xvfb_pid:-} ]]; then kill "$kestrel_xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$kestrel_wine_dir"
}

kestrel_start_wine() {
  kestrel_wine_dir=$(mktemp -d)
  kestrel_xvfb_pid=
  trap kestrel_wine_cleanup EXIT
  # Xvfb picks a free display and writes its number.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$kestrel_wine_dir/display" \
    2>"$kestrel_wine_dir/xvfb.log" &
  kestrel_xvfb_pid=$!
  local _
  for _ in $(seq 100); do
    [[ -s $kestrel_wine_dir/display ]] && break
    sleep 0.1
  done
  if [[ ! -s $kestrel_wine_dir/display ]]; then
    echo "Xvfb did not start:" >&2
    cat "$kestrel_wine_dir/xvfb.log" >&2
    exit 1
  fi
  export DISPLAY=":$(cat "$kestrel_wine_dir/display")"
  export WINEPREFIX="$kestrel_wine_dir/prefix" WINEDEBUG=-all
  # One Wine server for the whole run, holding none of our output: a server
  # that a program starts inherits that program's standard output and
  # error, and whoever reads them (CTest) would wait for it to exit.
  mkdir -p "$WINEPREFIX"
  /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
  # A new prefix offers to install Mono and Gecko; nothing here needs them.
  WINEDLLOVERRIDES="mscoree,mshtml=" "$KESTREL_WINE" wineboot --init </dev/null >&2
}
