#!/usr/bin/env bash
# Times whole runs of textdump on the largest data files the format allows,
# beside iconv converting only the same texts and cat copying textdump's
# output; shows how the cost grows with the number of entries; and measures
# the peak memory of a run.
#
#   bench/run_whole.sh [BUILD_DIR]
#
# BUILD_DIR (default: build) holds textdump and make_workload. Settings, from
# the environment:
#   WORK_DIR  where the data files and outputs go (default: a new directory
#             in TMPDIR or /tmp). Removed at the end unless KEEP=1.
#   ROUNDS    rounds of timing (default 7).
#   RUNS      timed runs of each command in a round (default 5; 20 times as
#             many for the small files, which take about a millisecond).
#   CPU       the processor every timed command runs on (default: the last
#             one). Left to move between processors, iconv took 50 or 90 ms
#             at random on the machine these figures came from; held on one,
#             every command gives steady times.
#
# Shared machines are noisy, and the noise drifts. So the commands that are
# compared are timed in rounds, each round running all of them in turn; a
# ratio is taken within each round, and the median over the rounds is
# reported. Every output file is removed before each run, so no run pays for
# truncating the last one and none is written back to the disk: each command
# writes into the page cache only.
#
# Uses hyperfine when it is installed, else a loop timed with /usr/bin/time
# (GNU time, which also gives the peak memory). The figures are printed;
# nothing here fails on them.
set -euo pipefail

build_dir=${1:-build}
textdump=$build_dir/textdump
make_workload=$build_dir/make_workload
rounds=${ROUNDS:-7}
runs=${RUNS:-5}
cpu=${CPU:-$(($(nproc) - 1))}
pin=()
if command -v taskset >/dev/null; then
    pin=(taskset -c "$cpu")
fi

for tool in "$textdump" "$make_workload"; do
    if [[ ! -x $tool ]]; then
        echo "run_whole.sh: $tool is missing; build first (cmake --build --preset default)" >&2
        exit 2
    fi
done
if ! command -v iconv >/dev/null; then
    echo "run_whole.sh: iconv is missing" >&2
    exit 2
fi
if [[ ! -x /usr/bin/time ]] || ! /usr/bin/time -v true >/dev/null 2>&1; then
    echo "run_whole.sh: GNU time is missing (apt-get install time)" >&2
    exit 2
fi
have_hyperfine=false
if command -v hyperfine >/dev/null; then
    have_hyperfine=true
fi

if [[ -n ${WORK_DIR:-} ]]; then
    work=$WORK_DIR
    mkdir -p "$work"
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/textdump-bench.XXXXXX")
fi
if [[ ${KEEP:-0} != 1 ]]; then
    trap 'rm -rf "$work"' EXIT
fi
results=$work/results
: >"$results"

# ---- The data files -------------------------------------------------------
big=300000
sizes=(0 3000 30000 $big)
for letter in V S; do
    for n in "${sizes[@]}"; do
        "$make_workload" "$n" "$letter" "$work/$letter-$n.dat" "$work/$letter-$n.texts" 2>/dev/null
    done
    "$textdump" "$work/$letter-$big.dat" "$work/$letter-$big.out" "$letter" 2>/dev/null
done

# ---- Timing ---------------------------------------------------------------
# time_group ROUND SHELL COUNT KEY COMMAND [KEY COMMAND]...: runs each COMMAND
# COUNT times, one after the other, removing every output first, and appends
# "ROUND KEY MEDIAN_MS MIN_MS" to the results. SHELL is "none" for command
# lines that hyperfine runs without a shell (quotes allowed, no
# redirection), or "bash" for shell commands, whose shell start-up hyperfine
# subtracts. The loop without hyperfine gives the mean of the runs for both.
clean="rm -f $work/out $work/copy"
time_group() {
    local round=$1 shell=$2 count=$3
    shift 3
    local keys=() commands=()
    while (($# > 0)); do
        keys+=("$1")
        commands+=("$2")
        shift 2
    done
    if $have_hyperfine; then
        local csv=$work/round.csv
        "${pin[@]}" hyperfine --shell="$shell" --warmup 2 --runs "$count" --prepare "$clean" \
            --export-csv "$csv" --style none "${commands[@]}" >/dev/null 2>&1
        # Rows come in the order of the commands.
        awk -F, -v round="$round" -v keys="${keys[*]}" \
            'BEGIN {split(keys, k, " ")}
             NR > 1 {printf "%s %s %.4f %.4f\n", round, k[NR - 1], $4 * 1000, $7 * 1000}' \
            "$csv" >>"$results"
    else
        local i total
        for i in "${!commands[@]}"; do
            total=$({ "${pin[@]}" /usr/bin/time -f %e bash -c \
                "for ((j = 0; j < $count; j++)); do $clean; ${commands[$i]}; done" \
                >/dev/null 2>/dev/null; } 2>&1)
            # The removals are timed too; they are a small part of it.
            awk -v round="$round" -v key="${keys[$i]}" -v t="$total" -v n="$count" \
                'BEGIN {m = t * 1000 / n; printf "%s %s %.4f %.4f\n", round, key, m, m}' \
                >>"$results"
        done
    fi
}

small_runs=$((runs * 20))
for ((round = 1; round <= rounds; round++)); do
    # Row V's whole run beside iconv on its texts alone, and the cost of
    # only copying textdump's output.
    time_group "$round" none "$runs" \
        textdump-V-$big "'$textdump' '$work/V-$big.dat' '$work/out' V" \
        iconv-CP1252 "iconv -f CP1252 -t UTF-16LE -o '$work/out' '$work/V-$big.texts'" \
        iconv-ISO-8859-1 "iconv -f ISO-8859-1 -t UTF-16LE -o '$work/out' '$work/V-$big.texts'" \
        textdump-S-$big "'$textdump' '$work/S-$big.dat' '$work/out' S" \
        iconv-UTF-16LE "iconv -f UTF-16LE -t UTF-16LE -o '$work/out' '$work/S-$big.texts'"
    time_group "$round" bash "$runs" \
        cat-V "cat '$work/V-$big.out' > '$work/copy'" \
        cat-S "cat '$work/S-$big.out' > '$work/copy'"
    # The growth with the number of entries.
    for letter in V S; do
        time_group "$round" none "$small_runs" \
            textdump-$letter-0 "'$textdump' '$work/$letter-0.dat' '$work/out' $letter" \
            textdump-$letter-3000 "'$textdump' '$work/$letter-3000.dat' '$work/out' $letter"
        time_group "$round" none "$runs" \
            textdump-$letter-30000 "'$textdump' '$work/$letter-30000.dat' '$work/out' $letter"
    done
done

# ---- Peak memory ----------------------------------------------------------
peak_kib() {
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'
}
declare -A peak
for letter in V S; do
    data=$work/$letter-$big.dat
    peak[$letter]=$(peak_kib "$textdump" "$data" "$work/out" "$letter")
    cp "$data" "$work/plus.dat"
    head -c 1073741824 /dev/zero >>"$work/plus.dat"
    peak[$letter-plus]=$(peak_kib "$textdump" "$work/plus.dat" "$work/out" "$letter")
    rm -f "$work/plus.dat"
done
peak[iconv]=$(peak_kib iconv -f CP1252 -t UTF-16LE -o "$work/out" "$work/V-$big.texts")

# ---- Report ---------------------------------------------------------------
# over_rounds A [B [N]]: the median over the rounds of A's time (ms); with B,
# of A's time / B's time; with N as well, of (A's time − B's time) / N, in
# nanoseconds. Each from the round's medians.
over_rounds() {
    awk -v a="$1" -v b="${2:-}" -v n="${3:-}" '
        { t[$1, $2] = $3; seen[$1] = 1 }
        END {
            count = 0
            for (r in seen) {
                x = t[r, a]
                if (n != "") x = (x - t[r, b]) * 1e6 / n
                else if (b != "") x = x / t[r, b]
                v[++count] = x
            }
            for (i = 2; i <= count; i++) {
                x = v[i]
                for (j = i - 1; j >= 1 && v[j] > x; j--) v[j + 1] = v[j]
                v[j + 1] = x
            }
            m = count % 2 ? v[(count + 1) / 2] : (v[count / 2] + v[count / 2 + 1]) / 2
            printf(n != "" ? "%.1f\n" : "%.2f\n", m)
        }' "$results"
}
# The least time a command took in any round.
least() {
    awk -v key="$1" '$2 == key && (m == "" || $4 < m) {m = $4} END {printf "%.2f\n", m}' \
        "$results"
}
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
size_mb() { awk -v s="$(stat -c %s "$1")" 'BEGIN {printf "%.1f", s / 1e6}'; }

model=$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')
echo "## Machine"
echo
echo "- CPU: $model, nproc $(nproc); kernel $(uname -r)"
echo "- Vector extensions: $(grep -m1 '^flags' /proc/cpuinfo | tr ' ' '\n' | grep -E '^(sse4_2|avx|avx2|avx512[a-z_]*)$' | sort -u | tr '\n' ' ')"
echo "- Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "- Work directory: $work ($(df -T "$work" | awk 'NR == 2 {print $2}'))"
echo "- Timing: $(if $have_hyperfine; then hyperfine --version; else echo "/usr/bin/time loop"; fi);" \
    "$rounds rounds of $runs runs per command ($small_runs for files under 1 MB);" \
    "$(if ((${#pin[@]} > 0)); then echo "all on processor $cpu"; else echo "not held on one processor"; fi)"
echo
echo "## Whole runs, $big entries"
echo
echo "Times are the median over the rounds of each round's median; ratios are"
echo "taken within each round."
echo
echo "| command | input | time (ms) | least (ms) | ratio to iconv |"
echo "|---|---|---|---|---|"
row() {
    local label=$1 input=$2 key=$3 base=$4
    echo "| $label | $input | $(over_rounds "$key") | $(least "$key") |" \
        "$(over_rounds "$key" "$base") |"
}
row "textdump, row V" "$(size_mb "$work/V-$big.dat") MB file" textdump-V-$big iconv-CP1252
row "iconv -f CP1252 -t UTF-16LE" "$(size_mb "$work/V-$big.texts") MB of texts" \
    iconv-CP1252 iconv-CP1252
row "iconv -f ISO-8859-1 -t UTF-16LE" "the same texts" iconv-ISO-8859-1 iconv-CP1252
row "cat of textdump's output" "$(size_mb "$work/V-$big.out") MB" cat-V iconv-CP1252
row "textdump, row S" "$(size_mb "$work/S-$big.dat") MB file" textdump-S-$big iconv-UTF-16LE
row "iconv -f UTF-16LE -t UTF-16LE" "$(size_mb "$work/S-$big.texts") MB of texts" \
    iconv-UTF-16LE iconv-UTF-16LE
row "cat of textdump's output" "$(size_mb "$work/S-$big.out") MB" cat-S iconv-UTF-16LE
echo
echo "Row V against iconv from ISO-8859-1:" \
    "$(over_rounds textdump-V-$big iconv-ISO-8859-1)."
echo
echo "## Cost per entry"
echo
echo "Start-up is the run on a table with no entries. The cost per entry is"
echo "(time − start-up) / entries within each round, then the median over the"
echo "rounds."
echo
echo "| row | entries | time (ms) | per entry (ns) |"
echo "|---|---|---|---|"
declare -A per_entry
for letter in V S; do
    for n in "${sizes[@]}"; do
        key=textdump-$letter-$n
        if ((n == 0)); then
            echo "| $letter | 0 (start-up) | $(over_rounds "$key") | |"
            continue
        fi
        per_entry[$letter-$n]=$(over_rounds "$key" "textdump-$letter-0" "$n")
        echo "| $letter | $n | $(over_rounds "$key") | ${per_entry[$letter-$n]} |"
    done
done
echo
echo "## Peak memory (maximum resident set size)"
echo
echo "| run | MiB |"
echo "|---|---|"
for letter in V S; do
    echo "| textdump, row $letter, $big entries | $(mib "${peak[$letter]}") |"
    echo "| the same file with 1 GiB appended | $(mib "${peak[$letter-plus]}") |"
done
echo "| iconv -f CP1252 on the row V texts | $(mib "${peak[iconv]}") |"
echo
echo "## Against the targets"
echo
check() {
    local what=$1 value=$2 op=$3 limit=$4
    local verdict
    verdict=$(awk -v v="$value" -v l="$limit" -v op="$op" \
        'BEGIN {print (v <= 0 ? "not measurable here (noise)" : \
                       (op == "<=" ? v <= l : v >= l) ? "met" : "missed")}')
    echo "- $what: $value (target $op $limit): $verdict"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
check "row V whole run / iconv -f CP1252" \
    "$(over_rounds textdump-V-$big iconv-CP1252)" "<=" 0.32
check "row V whole run / iconv -f ISO-8859-1" \
    "$(over_rounds textdump-V-$big iconv-ISO-8859-1)" "<=" 0.40
check "row S whole run / iconv -f UTF-16LE" \
    "$(over_rounds textdump-S-$big iconv-UTF-16LE)" "<=" 0.55
for letter in V S; do
    for n in 3000 30000; do
        check "row $letter cost per entry, $n / $big entries" \
            "$(ratio "${per_entry[$letter-$n]}" "${per_entry[$letter-$big]}")" "<=" 1.20
        check "row $letter cost per entry, $big / $n entries" \
            "$(ratio "${per_entry[$letter-$big]}" "${per_entry[$letter-$n]}")" "<=" 1.20
    done
    check "row $letter peak memory (MiB)" "$(mib "${peak[$letter]}")" "<=" 32
    check "row $letter peak memory with 1 GiB appended / without" \
        "$(ratio "${peak[$letter-plus]}" "${peak[$letter]}")" "<=" 1.10
done
