#!/usr/bin/env bash
# Prints the figures in one table: a whole simulated update (real time, drive
# commands, bytes the product copied), the product's own work beside the cost of
# copying the image once with memcpy, and the size and imported DLLs of the
# release programs.
#
#   bash scripts/bench.sh [benchmark options, e.g. --benchmark_repetitions=9]
set -euo pipefail
cd "$(dirname "$0")/.."

log=build/bench.log
mkdir -p build
: >"$log"
run() {
  if ! "$@" >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "bench: '$*' failed; the whole output is in $log" >&2
    exit 1
  fi
}

echo "bench: building the benchmark (host-bench preset)..." >&2
run cmake --preset host-bench
run cmake --build --preset host-bench -j2

echo "bench: running it..." >&2
results=build/host-bench/bench/figures.json
run build/host-bench/bench/updater_bench --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$results" --benchmark_out_format=json "$@"

# The release programs, built as scripts/release.sh builds them (a trial release,
# of the checkout as it is), into a folder of their own so that a release in dist/
# stays as it is.
echo "bench: building the release programs..." >&2
run env UPDATER_DIST=build/footprint bash scripts/release.sh --allow-dirty

python3 bench/print_figures.py "$results" build/footprint
