#!/usr/bin/env bash
# The start-up unlock beside keepassxc-cli on the same vault file (new-vault
# parameters, 1,000 entries): the program's time from "Entsperren" to the
# shown main window, and the whole process of each side.
#   bench/lock_window_time.sh BUILD_DIR [RUNS]
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [RUNS]}
runs=${2:-5}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$build/bench/kdbx_bench" --write-vault "$dir/vault.kdbx"
entry="Travena/Connections/Relais: host500.example.org (relay-500)"
xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
  "$build/bench/lock_window_bench" "$dir/vault.kdbx" bench "$runs"
for i in $(seq "$runs"); do
  /usr/bin/time -f "whole process, lock window to main window: %e s, peak RSS %M KiB" \
    xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
    "$build/bench/lock_window_bench" "$dir/vault.kdbx" bench 1 >/dev/null
  /usr/bin/time -f "whole process, keepassxc-cli show: %e s, peak RSS %M KiB" \
    sh -c "printf 'bench\n' | keepassxc-cli show -q -s -a Password '$dir/vault.kdbx' '$entry' >/dev/null"
done
