#!/usr/bin/env bash
# Start-up of the client's sign-in window against a bare Qt window, under a
# private Xvfb: time from exec to the window being mapped, and resident memory
# 3 s after exec. Usage: startup.sh [BUILD_DIR] [RUNS]
set -euo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
if [[ -x "$here/../vexa" && -x "$here/bare_window" ]]; then
  default_build="$here/.."
else
  default_build="$here/../build"
fi
build=$(cd "${1:-$default_build}" && pwd)
runs=${2:-5}
vexa="$build/vexa"
bare="$build/bench/bare_window"
for exe in "$vexa" "$bare"; do
  [[ -x "$exe" ]] || { echo "startup.sh: $exe is not built" >&2; exit 2; }
done
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "startup.sh: $tool is missing" >&2; exit 2; }
done

display=93
while [[ -e /tmp/.X$display-lock || -e /tmp/.X11-unix/X$display ]]; do
  display=$((display + 1))
done
work=$(mktemp -d)
log="$work/app.log"
app="" xev="" xvfb=""
cleanup() {
  for pid in $app $xev $xvfb; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
  true
}
trap cleanup EXIT
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=":$display"
for _ in $(seq 100); do
  xdotool getmouselocation >/dev/null 2>&1 && break
  sleep 0.05
done

# xev on the root window reports each top-level map as it happens (there is no
# window manager); polling xdotool instead only resolves to a few ms.
if command -v xev >/dev/null; then
  mkfifo "$work/maps"
  stdbuf -oL xev -root -event substructure >"$work/maps" 2>/dev/null &
  xev=$!
  exec 3<"$work/maps"
  sleep 0.5
fi

now_us() { local t=$EPOCHREALTIME; echo "${t/./}"; }

# Waits for the window titled $1 of process $app to be mapped; prints when.
wait_mapped_xev() {
  local title=$1 line win
  while read -r -t 10 line <&3; do
    [[ $line == MapNotify* ]] || continue
    local t=$EPOCHREALTIME
    read -r -t 1 line <&3
    win=${line#*window }
    win=${win%%,*}
    if [[ $(xdotool getwindowname "$win" 2>/dev/null) == "$title" ]]; then
      echo "${t/./}"
      return 0
    fi
  done
  return 1
}

wait_mapped_poll() {
  local title=$1 deadline=$(($(now_us) + 10000000))
  until xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1; do
    (($(now_us) < deadline)) && kill -0 "$app" 2>/dev/null || return 1
  done
  now_us
}

# One run of $1 whose window is titled $2: sets took_us (exec to mapped) and rss_kib (VmRSS at 3 s).
measure() {
  local exe=$1 title=$2 t=$EPOCHREALTIME start mapped
  start=${t/./}
  QT_QPA_PLATFORM=xcb "$exe" >"$log" 2>&1 &
  app=$!
  if [[ -n "$xev" ]]; then
    mapped=$(wait_mapped_xev "$title") || mapped=""
  else
    mapped=$(wait_mapped_poll "$title") || mapped=""
  fi
  if [[ -z "$mapped" ]]; then
    echo "startup.sh: no window '$title' from $exe; its output:" >&2
    cat "$log" >&2
    exit 1
  fi
  sleep "$(awk -v s="$start" -v n="$(now_us)" 'BEGIN { r = 3 - (n - s) / 1e6; print (r > 0 ? r : 0) }')"
  if ! kill -0 "$app" 2>/dev/null; then
    echo "startup.sh: $exe ended before 3 s; its output:" >&2
    cat "$log" >&2
    exit 1
  fi
  rss_kib=$(awk '/^VmRSS:/ { print $2 }' "/proc/$app/status")
  kill "$app"
  wait "$app" 2>/dev/null || true
  app=""
  took_us=$((mapped - start))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

vexa_t=() vexa_m=() bare_t=() bare_m=()
# One throw-away run each warms the file cache for both.
measure "$vexa" Vexa
measure "$bare" Bare
for i in $(seq "$runs"); do
  measure "$vexa" Vexa
  vexa_t+=("$took_us") vexa_m+=("$rss_kib")
  measure "$bare" Bare
  bare_t+=("$took_us") bare_m+=("$rss_kib")
  awk -v i="$i" -v vt="${vexa_t[-1]}" -v vm="${vexa_m[-1]}" -v bt="$took_us" -v bm="$rss_kib" 'BEGIN {
    printf "run %d: vexa %6.1f ms %6.1f MiB   bare %6.1f ms %6.1f MiB\n", i, vt / 1000, vm / 1024, bt / 1000, bm / 1024 }'
done

vt=$(printf '%s\n' "${vexa_t[@]}" | median)
bt=$(printf '%s\n' "${bare_t[@]}" | median)
vm=$(printf '%s\n' "${vexa_m[@]}" | median)
bm=$(printf '%s\n' "${bare_m[@]}" | median)
awk -v vt="$vt" -v bt="$bt" -v vm="$vm" -v bm="$bm" -v how="${xev:+xev}" 'BEGIN {
  printf "median time to mapped (%s): vexa %.1f ms, bare %.1f ms, ratio %.2f (goal <= 1.5)\n",
         how == "" ? "xdotool polling" : "xev", vt / 1000, bt / 1000, vt / bt
  printf "median VmRSS at 3 s:   vexa %.1f MiB, bare %.1f MiB, ratio %.2f (goal <= 1.3)\n", vm / 1024, bm / 1024, vm / bm
}'
