#!/usr/bin/env bash
# Times whole runs of the PO, CSV and XLIFF exports beside the line dump of the
# same data file, on the 300,000-entry workloads of rows V and S, and
# measures the peak memory of each.
#
#   bench/run_exports.sh [BUILD_DIR]
#
# BUILD_DIR (default: build) holds textdump and make_workload. Settings, from
# the environment, as for bench/run_whole.sh:
#   WORK_DIR  where the data files and outputs go (default: a new directory
#             in TMPDIR or /tmp). Removed at the end unless KEEP=1.
#   ROUNDS    rounds of timing (default 7).
#   RUNS      timed runs of each command in a round (default 10).
#   CPU       the processor every timed command runs on (default: the last).
#
# Each round times every command in turn with hyperfine; the ratio of an
# export to the line dump is taken within the round, and the median over the
# rounds is reported. Beside them, cat copying each output gives what
# writing that many bytes costs alone. Every output is removed before each
# run. The figures are printed; nothing here fails on them.
set -euo pipefail

build_dir=${1:-build}
textdump=$build_dir/textdump
make_workload=$build_dir/make_workload
rounds=${ROUNDS:-7}
runs=${RUNS:-10}
cpu=${CPU:-$(($(nproc) - 1))}

for tool in "$textdump" "$make_workload"; do
    if [[ ! -x $tool ]]; then
        echo "run_exports.sh: $tool is missing; build first (cmake --build --preset default)" >&2
        exit 2
    fi
done
for tool in hyperfine taskset; do
    if ! command -v $tool >/dev/null; then
        echo "run_exports.sh: $tool is missing" >&2
        exit 2
    fi
done
if [[ ! -x /usr/bin/time ]] || ! /usr/bin/time -v true >/dev/null 2>&1; then
    echo "run_exports.sh: GNU time is missing (apt-get install time)" >&2
    exit 2
fi

if [[ -n ${WORK_DIR:-} ]]; then
    work=$WORK_DIR
    mkdir -p "$work"
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/textdump-exports.XXXXXX")
fi
if [[ ${KEEP:-0} != 1 ]]; then
    trap 'rm -rf "$work"' EXIT
fi
results=$work/results
: >"$results"

big=300000
formats=(lines po csv xliff)
for letter in V S; do
    "$make_workload" $big $letter "$work/$letter.dat" 2>/dev/null
    for format in "${formats[@]}"; do
        "$textdump" --format=$format "$work/$letter.dat" "$work/$letter.$format" $letter 2>/dev/null
    done
done

# time_group ROUND SHELL KEY COMMAND [KEY COMMAND]...: appends "ROUND KEY
# MEDIAN_MS" for each COMMAND to the results.
time_group() {
    local round=$1 shell=$2
    shift 2
    local keys=() commands=()
    while (($# > 0)); do
        keys+=("$1")
        commands+=("$2")
        shift 2
    done
    taskset -c "$cpu" hyperfine --shell="$shell" --warmup 2 --runs "$runs" \
        --prepare "rm -f $work/out" --export-csv "$work/round.csv" --style none \
        "${commands[@]}" >/dev/null 2>&1
    awk -F, -v round="$round" -v keys="${keys[*]}" \
        'BEGIN {split(keys, k, " ")}
         NR > 1 {printf "%s %s %.4f\n", round, k[NR - 1], $4 * 1000}' \
        "$work/round.csv" >>"$results"
}

for ((round = 1; round <= rounds; round++)); do
    for letter in V S; do
        args=()
        for format in "${formats[@]}"; do
            args+=("$letter-$format" "'$textdump' --format=$format '$work/$letter.dat' '$work/out' $letter")
        done
        time_group "$round" none "${args[@]}"
        args=()
        for format in "${formats[@]}"; do
            args+=("cat-$letter-$format" "cat '$work/$letter.$format' > '$work/out'")
        done
        time_group "$round" bash "${args[@]}"
    done
done

# over_rounds A [B]: the median over the rounds of A's time, or of A's time
# over B's.
over_rounds() {
    awk -v a="$1" -v b="${2:-}" '
        { t[$1, $2] = $3; seen[$1] = 1 }
        END {
            count = 0
            for (r in seen) v[++count] = b == "" ? t[r, a] : t[r, a] / t[r, b]
            for (i = 2; i <= count; i++) {
                x = v[i]
                for (j = i - 1; j >= 1 && v[j] > x; j--) v[j + 1] = v[j]
                v[j + 1] = x
            }
            m = count % 2 ? v[(count + 1) / 2] : (v[count / 2] + v[count / 2 + 1]) / 2
            printf(b == "" ? "%.1f" : "%.2f", m)
        }' "$results"
}
peak_mib() {
    /usr/bin/time -v "$@" 2>&1 >/dev/null |
        awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}'
}
size_mb() { awk -v s="$(stat -c %s "$1")" 'BEGIN {printf "%.1f", s / 1e6}'; }

echo "## Exports beside the line dump, $big entries"
echo
echo "- CPU: $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), all runs on processor $cpu;" \
    "$rounds rounds of $runs runs; load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| row | format | output (MB) | time (ms) | / line dump | cat of the output (ms) | cat / cat of the line dump | peak memory (MiB) |"
echo "|---|---|---|---|---|---|---|---|"
for letter in V S; do
    for format in "${formats[@]}"; do
        echo "| $letter | $format | $(size_mb "$work/$letter.$format") |" \
            "$(over_rounds $letter-$format) | $(over_rounds $letter-$format $letter-lines) |" \
            "$(over_rounds cat-$letter-$format) | $(over_rounds cat-$letter-$format cat-$letter-lines) |" \
            "$(peak_mib "$textdump" --format=$format "$work/$letter.dat" "$work/out" $letter) |"
    done
done
