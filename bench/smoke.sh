#!/usr/bin/env bash
# Whole-process start-up of `travena --smoke` (start, main window shown,
# quit, clean-up) under Xvfb: wall time and peak resident memory, beside GNOME
# Console started until its window maps, the same way on the same display.
#   bench/smoke.sh BUILD_DIR        (scripts/bench passes its Release tree)
set -euo pipefail
build=${1:?usage: bench/smoke.sh BUILD_DIR}
runs=${SMOKE_RUNS:-5}
travena=$build/travena
[ -x "$travena" ] || { echo "bench/smoke.sh: $travena is missing" >&2; exit 1; }

# The comparison needs GNOME Console and a way to see its window map.
missing=()
command -v kgx >/dev/null || missing+=(gnome-console)
command -v xdotool >/dev/null || missing+=(xdotool)
command -v xvfb-run >/dev/null || missing+=(xvfb xauth)
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" = 0 ] || sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi

scratch=$(mktemp -d /tmp/travena-bench.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch"/{config,cache,home,tmp}

# The measuring loop runs inside Xvfb and a private D-Bus session; xvfb-run is
# a POSIX shell script that drops exported bash functions, so the loop is a
# file of its own.
cat >"$scratch/inner.sh" <<'INNER'
travena=$1 runs=$2 scratch=$3
export XDG_CONFIG_HOME=$scratch/config XDG_CACHE_HOME=$scratch/cache HOME=$scratch/home TMPDIR=$scratch/tmp
export GDK_BACKEND=x11 GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
now() { date +%s.%N; }
for ((i = 0; i < runs; i++)); do
  /usr/bin/time -f "%e %M" -o "$scratch/t" "$travena" --smoke >/dev/null 2>&1 || { echo "travena --smoke failed" >&2; exit 1; }
  echo "travena $(cat "$scratch/t")"

  start=$(now) mapped="" kgx_pid=""
  /usr/bin/time -f "%e %M" -o "$scratch/k" kgx >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 2000); do
    kgx_pid=$(pgrep -P "$pid" -x kgx || true)
    if [ -n "$kgx_pid" ] && xdotool search --onlyvisible --pid "$kgx_pid" >/dev/null 2>&1; then
      mapped=$(now)
      break
    fi
    sleep 0.005
  done
  [ -n "$kgx_pid" ] && kill "$kgx_pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  if [ -n "$mapped" ]; then
    echo "kgx $(echo "$mapped - $start" | bc) $(tail -n 1 "$scratch/k" | cut -d' ' -f2)"
  else
    echo "kgx window never mapped" >&2
    exit 1
  fi
done
INNER

xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
  bash "$scratch/inner.sh" "$travena" "$runs" "$scratch" 2>"$scratch/log" >"$scratch/results" || { cat "$scratch/log" >&2; exit 1; }

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
t_time=$(awk '$1=="travena"{print $2}' "$scratch/results" | median)
t_mem=$(awk '$1=="travena"{print $3}' "$scratch/results" | median)
k_time=$(awk '$1=="kgx"{print $2}' "$scratch/results" | median)
k_mem=$(awk '$1=="kgx"{print $3}' "$scratch/results" | median)
printf '%-40s %8s %12s\n' "median of $runs runs" "seconds" "peak MiB"
printf '%-40s %8.3f %12.1f\n' "travena --smoke (start to exit)" "$t_time" "$(echo "$t_mem / 1024" | bc -l)"
printf '%-40s %8.3f %12.1f\n' "gnome-console (start to window map)" "$k_time" "$(echo "$k_mem / 1024" | bc -l)"
