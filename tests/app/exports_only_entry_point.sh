#!/usr/bin/env bash
# The application library exports its entry point and nothing else of ours: everything of the core and its
# static dependencies stays inside it.
set -euo pipefail
library=$1
exports=$(nm -D --defined-only "$library" | awk '$2 ~ /^[TDBVWRiu]$/ {print $3}' | grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$' || true)
if [ "$exports" != "korvandish_app_main_v1" ]; then
    echo "exports of $library:"
    echo "$exports" | head -20
    exit 1
fi
