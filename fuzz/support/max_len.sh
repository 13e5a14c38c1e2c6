#!/usr/bin/env bash
# Prints the -max_len for a libFuzzer run over the given corpus folders: max_len.sh <folder>…
# libFuzzer cuts every input at -max_len, and its own guess stops at 1 MiB; the seeds' documents nested 100,000
# levels deep (about 600 KB) must reach the target whole. At least 4096, libFuzzer's own smallest guess.
set -euo pipefail
largest=$( (find "$@" -type f -printf '%s\n' 2>/dev/null || true) | sort -n | tail -n 1)
echo $((${largest:-0} > 4096 ? ${largest:-0} : 4096))
