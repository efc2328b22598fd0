#!/usr/bin/env bash
# save_share_media of 1 MiB and 100 MiB bodies from the loopback fake backend: time per download and
# the process's peak resident memory. usage: bench/share_media.sh <share_media_bench binary>
set -euo pipefail
bin="$1"
cd "$(dirname "$0")/.."
coproc FAKE { exec node tests/fakes/backend.mjs --port 0; }
trap 'kill "$FAKE_PID" 2>/dev/null || true' EXIT
read -r line <&"${FAKE[0]}"
ORBELINE_MEDIA_BASE="${line#listening }" "$bin" --benchmark_counters_tabular=true
