#!/usr/bin/env bash
# Times whole runs of textdump on row V files whose texts hold the letters of
# the 8-bit set at several shares of their bytes, on each vector path this
# processor has, beside iconv converting the same texts.
#
#   bench/run_density.sh [BUILD_DIR]
#
# BUILD_DIR (default: build) holds textdump and make_workload. Settings, from
# the environment:
#   WORK_DIR  where the files go (default: a new directory in TMPDIR or
#             /tmp). Removed at the end unless KEEP=1.
#   ROUNDS    rounds of timing (default 11).
#   RUNS      timed runs of each command in a round (default 10).
#   CPU       the processor every timed command runs on (default: the last).
#
# The files have 300,000 entries of 26-38 bytes (make_workload --texts=KIND):
#   ascii      Vietnamese prose without its marks: 0 % of the bytes covered
#   syllables  the usual workload, make_workload's default: 16 %
#   prose      Vietnamese prose from tools/vietnamese_words.txt: 24 %
#   dense      letters of the set at random among ASCII letters: 60 %
#   letters    letters of the set only: 100 %
# The prose holds bytes that code page 1252 leaves unassigned, so iconv
# converts it from ISO-8859-1 only; the other files from both.
#
# Each path is forced with TEXTDUMP_VECTOR_PATH; "chosen" is the run without
# it, on the path textdump takes by itself. Before timing, every path's
# output is compared with the plain path's, and the script stops if one
# differs. As in run_whole.sh, the commands are timed in rounds (hyperfine,
# pinned with taskset, every output removed before each run), the order of
# the paths turning round by round; ratios are taken within each round and
# the median over the rounds is reported. Nothing here fails on the figures.
set -euo pipefail

build_dir=${1:-build}
textdump=$build_dir/textdump
make_workload=$build_dir/make_workload
rounds=${ROUNDS:-11}
runs=${RUNS:-10}
cpu=${CPU:-$(($(nproc) - 1))}

for tool in "$textdump" "$make_workload"; do
    if [[ ! -x $tool ]]; then
        echo "run_density.sh: $tool is missing; build first (cmake --build --preset default)" >&2
        exit 2
    fi
done
for tool in hyperfine iconv taskset; do
    if ! command -v "$tool" >/dev/null; then
        echo "run_density.sh: $tool is missing" >&2
        exit 2
    fi
done

if [[ -n ${WORK_DIR:-} ]]; then
    work=$WORK_DIR
    mkdir -p "$work"
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/textdump-density.XXXXXX")
fi
if [[ ${KEEP:-0} != 1 ]]; then
    trap 'rm -rf "$work"' EXIT
fi
results=$work/results
: >"$results"

# ---- The files, and the paths this processor has ---------------------------
entries=300000
kinds=(ascii syllables prose dense letters)
for kind in "${kinds[@]}"; do
    "$make_workload" --texts="$kind" "$entries" V "$work/$kind.dat" "$work/$kind.texts" 2>/dev/null
done

# A path the processor lacks is not taken: its output is the plain path's,
# and so is its speed. Only the paths the processor reports are timed.
paths=(plain)
flags=$(grep -m1 '^flags' /proc/cpuinfo)
has() { [[ " $flags " == *" $1 "* ]]; }
if has avx2 && has bmi1 && has bmi2; then
    paths+=(avx2)
    if has avx512f && has avx512bw && has avx512vl && has avx512vbmi && has avx512_vbmi2; then
        paths+=(avx512)
    fi
fi

for kind in "${kinds[@]}"; do
    TEXTDUMP_VECTOR_PATH=plain "$textdump" "$work/$kind.dat" "$work/$kind.plain" V 2>/dev/null
    for path in "${paths[@]:1}" chosen; do
        if [[ $path == chosen ]]; then
            env -u TEXTDUMP_VECTOR_PATH "$textdump" "$work/$kind.dat" "$work/out" V 2>/dev/null
        else
            TEXTDUMP_VECTOR_PATH=$path "$textdump" "$work/$kind.dat" "$work/out" V 2>/dev/null
        fi
        if ! cmp -s "$work/$kind.plain" "$work/out"; then
            echo "run_density.sh: the $path path writes another output than the plain path" \
                "for the $kind texts" >&2
            exit 1
        fi
    done
    rm -f "$work/$kind.plain" "$work/out"
done

# ---- Timing ---------------------------------------------------------------
# timed ROUND KEY VARIABLE COMMAND: runs COMMAND `runs` times with
# TEXTDUMP_VECTOR_PATH set to VARIABLE ("-" for unset), removing the output
# first, and appends "ROUND KEY MEDIAN_MS USER_MS" to the results.
timed() {
    local round=$1 key=$2 variable=$3 command=$4
    local csv=$work/round.csv
    local environment=(env -u TEXTDUMP_VECTOR_PATH)
    if [[ $variable != - ]]; then
        environment=(env TEXTDUMP_VECTOR_PATH="$variable")
    fi
    "${environment[@]}" taskset -c "$cpu" hyperfine --shell=none --warmup 2 --runs "$runs" \
        --prepare "rm -f $work/out" --export-csv "$csv" --style none "$command" >/dev/null 2>&1
    awk -F, -v round="$round" -v key="$key" \
        'NR == 2 {printf "%s %s %.4f %.4f\n", round, key, $4 * 1000, $5 * 1000}' \
        "$csv" >>"$results"
}

for ((round = 1; round <= rounds; round++)); do
    for kind in "${kinds[@]}"; do
        # The paths in turn, each round starting one further along.
        order=("${paths[@]}" chosen)
        shift_by=$((round % ${#order[@]}))
        order=("${order[@]:shift_by}" "${order[@]:0:shift_by}")
        for path in "${order[@]}"; do
            variable=$path
            if [[ $path == chosen ]]; then
                variable=-
            fi
            timed "$round" "$kind-$path" "$variable" \
                "'$textdump' '$work/$kind.dat' '$work/out' V"
        done
        if [[ $kind != prose ]]; then
            timed "$round" "$kind-iconv-CP1252" - \
                "iconv -f CP1252 -t UTF-16LE -o '$work/out' '$work/$kind.texts'"
        fi
        timed "$round" "$kind-iconv-ISO-8859-1" - \
            "iconv -f ISO-8859-1 -t UTF-16LE -o '$work/out' '$work/$kind.texts'"
    done
done

# ---- Report ---------------------------------------------------------------
# over_rounds COLUMN A [B]: the median over the rounds of A's figure in
# COLUMN (3: the median time, 4: the user time), or of A's / B's within
# each round.
over_rounds() {
    awk -v column="$1" -v a="$2" -v b="${3:-}" '
        { t[$1, $2] = $column; seen[$1] = 1 }
        END {
            count = 0
            for (r in seen) {
                x = t[r, a]
                if (b != "") x = x / t[r, b]
                v[++count] = x
            }
            for (i = 2; i <= count; i++) {
                x = v[i]
                for (j = i - 1; j >= 1 && v[j] > x; j--) v[j + 1] = v[j]
                v[j + 1] = x
            }
            m = count % 2 ? v[(count + 1) / 2] : (v[count / 2] + v[count / 2 + 1]) / 2
            printf(b != "" ? "%.3f" : "%.2f", m)
        }' "$results"
}
# The least and the greatest of A's / B's over the rounds.
spread() {
    awk -v a="$1" -v b="$2" '
        { t[$1, $2] = $3; seen[$1] = 1 }
        END {
            for (r in seen) {
                x = t[r, a] / t[r, b]
                if (lo == "" || x < lo) lo = x
                if (hi == "" || x > hi) hi = x
            }
            printf "%.2f-%.2f", lo, hi
        }' "$results"
}
covered() {
    od -An -v -tu1 "$1" | awk '
        { for (i = 1; i <= NF; i++) { n++; if (($i >= 94 && $i <= 96) || $i >= 123) c++ } }
        END { printf "%.0f", 100 * c / n }'
}

model=$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')
echo "## Machine"
echo
echo "- CPU: $model, nproc $(nproc); kernel $(uname -r)"
echo "- Vector paths timed: ${paths[*]}; \"chosen\" is the path textdump takes by itself"
echo "- Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "- Timing: $(hyperfine --version); $rounds rounds of $runs runs per command, all on" \
    "processor $cpu"
echo
echo "## Whole runs of row V, $entries entries, by share of covered bytes"
echo
echo "Times are the median over the rounds of each round's median; ratios are"
echo "taken within each round."
echo
echo "| texts | covered | path | time (ms) | user (ms) | / plain | range / plain |" \
    "/ iconv CP1252 | / iconv ISO-8859-1 |"
echo "|---|---|---|---|---|---|---|---|---|"
for kind in "${kinds[@]}"; do
    share=$(covered "$work/$kind.texts")
    for path in "${paths[@]}" chosen iconv-CP1252 iconv-ISO-8859-1; do
        key=$kind-$path
        if ! grep -q " $key " "$results"; then
            continue
        fi
        to_cp1252=
        if [[ $kind != prose ]]; then
            to_cp1252=$(over_rounds 3 "$key" "$kind-iconv-CP1252")
        fi
        echo "| $kind | $share % | $path | $(over_rounds 3 "$key") | $(over_rounds 4 "$key") |" \
            "$(over_rounds 3 "$key" "$kind-plain") | $(spread "$key" "$kind-plain") |" \
            "$to_cp1252 | $(over_rounds 3 "$key" "$kind-iconv-ISO-8859-1") |"
    done
done
echo
echo "## Against the targets"
echo
# target WHAT A B LIMIT: A's / B's, the median over the rounds against LIMIT.
target() {
    local ratio verdict
    ratio=$(over_rounds 3 "$2" "$3")
    verdict=$(awk -v r="$ratio" -v l="$4" 'BEGIN {print (r <= l ? "met" : "missed")}')
    echo "- $1: $ratio, rounds $(spread "$2" "$3") (target <= $4): $verdict"
}
for kind in "${kinds[@]}"; do
    for path in "${paths[@]:1}" chosen; do
        target "$kind texts, $path path / plain" "$kind-$path" "$kind-plain" 1
    done
done
target "dense texts, chosen path / iconv CP1252" dense-chosen dense-iconv-CP1252 0.32
