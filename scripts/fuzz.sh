#!/usr/bin/env bash
# Builds the libFuzzer target (preset host-fuzz) and runs it for SECONDS (default 60)
# from the committed seeds. New inputs go to build/host-fuzz/corpus, a finding to
# build/host-fuzz/crash-* (replay it: build/host-fuzz/tests/fuzz/updater_fuzz FILE).
# Exits non-zero on a finding.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"

cmake --preset host-fuzz >/dev/null
cmake --build --preset host-fuzz -j2

out=build/host-fuzz
mkdir -p "$out/corpus"
log="$out/fuzz.log"
echo "fuzzing for ${seconds}s (log: $log)"
if ! "$out/tests/fuzz/updater_fuzz" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$out/" "$out/corpus" tests/fuzz/corpus >"$log" 2>&1; then
  tail -n 80 "$log"
  echo "fuzz: FINDING (see $log and $out/crash-*)"
  exit 1
fi
grep -E '^Done |stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb' "$log"
echo "fuzz: no finding in ${seconds}s"
