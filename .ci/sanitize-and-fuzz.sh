#!/usr/bin/env bash
# Builds everything with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# (build-sanitize/), runs the whole test suite under them, fuzz corpus replays
# included, then fuzzes each target for a bounded time. Fails on any test
# failure, sanitizer report or fuzz finding; a finding is kept in
# build-sanitize/fuzz-findings/ and printed in base64.
#
# Needs clang-14 and libclang-rt-14-dev besides what the default build needs.
# TEXTDUMP_FUZZ_SECONDS sets the time per target (default 60, at most 120).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${TEXTDUMP_FUZZ_SECONDS:-60}
if ((seconds > 120)); then
    seconds=120
fi

cmake --workflow --preset sanitize

findings=build-sanitize/fuzz-findings
rm -rf "$findings"
mkdir -p "$findings"
for target in extract convert insert texts exchange xml; do
    # New inputs go to a scratch folder; the committed corpus is only read.
    scratch=$(mktemp -d)
    echo "== fuzzing $target for ${seconds}s"
    status=0
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        "build-sanitize/fuzz_$target" -max_total_time="$seconds" -timeout=25 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/$target-" \
        "$scratch" "fuzz/corpus/$target" >"$findings/$target.log" 2>&1 || status=$?
    rm -rf "$scratch"
    grep -E '^stat::number_of_executed_units|^#[0-9]+[[:space:]]+DONE' "$findings/$target.log" || true
    if ((status != 0)); then
        tail -n 60 "$findings/$target.log"
        for finding in "$findings/$target"-*; do
            [[ -f $finding ]] && echo "finding $finding: $(base64 -w0 "$finding")"
        done
        echo "fuzzing $target failed (status $status)"
        exit 1
    fi
done
echo "sanitizers and fuzzing: no findings"
