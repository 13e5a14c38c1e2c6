#!/usr/bin/env bash
# Runs one libFuzzer target for a few seconds from its seed corpus: smoke.sh <fuzzer> <seed corpus> <work> <seconds>
# Fails on any crash, leak, time-out or sanitizer report; prints the executions and edges reached. New inputs go
# to <work>, never into the seed corpus.
set -euo pipefail
fuzzer=$1
seeds=$2
work=$3
seconds=$4
name=$(basename "$fuzzer")
if [ ! -x "$fuzzer" ]; then
    echo "fuzz-smoke: $fuzzer is not built (scripts/test builds it when it runs every suite)" >&2
    exit 1
fi
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
log="$work/fuzz.log"
status=0
max_len=$(bash "$(dirname "${BASH_SOURCE[0]}")/max_len.sh" "$seeds")
"$fuzzer" -max_total_time="$seconds" -timeout=10 -max_len="$max_len" -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$work/corpus" "$seeds" >"$log" 2>&1 || status=$?
if ((status != 0)) || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error:' "$log"; then
    cat "$log" >&2
    echo "fuzz-smoke: $name failed (exit $status); the input is in $work/artifacts/" >&2
    exit 1
fi
executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
edges=$(sed -nE 's/^#[0-9]+[[:space:]]+DONE[[:space:]]+cov: ([0-9]+).*/\1/p' "$log" | tail -n 1)
echo "fuzz-smoke: $name: ${executions:-?} executions, ${edges:-?} edges in ${seconds} s"
