#!/usr/bin/env bash
# Times an unlock of the benchmark vault (new-vault parameters, 1,000
# entries) by keepassxc-cli, for comparison with BM_Unlock of kdbx_bench.
#   bench/kdbx_peer_time.sh BUILD_DIR [RUNS]
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [RUNS]}
runs=${2:-5}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$build/bench/kdbx_bench" --write-vault "$dir/vault.kdbx"
entry="Travena/Connections/Relais: host500.example.org (relay-500)"
for i in $(seq "$runs"); do
  start=$(date +%s.%N)
  printf 'bench\n' | keepassxc-cli show -q -s -a Password "$dir/vault.kdbx" "$entry" >/dev/null
  end=$(date +%s.%N)
  echo "keepassxc-cli show: $(echo "($end - $start) * 1000" | bc -l | cut -d. -f1) ms"
done
/usr/bin/time -f "keepassxc-cli show peak RSS: %M KiB" \
  sh -c "printf 'bench\n' | keepassxc-cli show -q -s -a Password '$dir/vault.kdbx' '$entry' >/dev/null"
