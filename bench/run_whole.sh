#!/usr/bin/env bash
# Times whole runs of textdump on the largest data files the format allows,
# beside iconv converting only the same texts and cat copying textdump's
# output, and measures the peak memory of a run.
#
#   bench/run_whole.sh [BUILD_DIR]
#
# BUILD_DIR (default: build) holds textdump and make_workload. Settings, from
# the environment:
#   WORK_DIR  where the data files and outputs go (default: a new directory
#             in TMPDIR or /tmp). Removed at the end unless KEEP=1.
#   RUNS      timed runs of each command (default 30; more for the small
#             files, which take about a millisecond).
#
# Every output file is removed before each timed run, so no run pays for
# truncating the previous one, and none is ever written back to the disk:
# the runs measure writing into the page cache, the same for every command. Uses hyperfine when it is installed, else a
# loop timed with /usr/bin/time (GNU time, which also gives the peak memory).
# The figures are printed; nothing here fails on them.
set -euo pipefail

build_dir=${1:-build}
textdump=$build_dir/textdump
make_workload=$build_dir/make_workload
runs=${RUNS:-30}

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
if [[ ! -x /usr/bin/time ]] || ! /usr/bin/time -v true 2>/dev/null; then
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

# ---- The machine ----------------------------------------------------------
cpu=$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')
echo "## Machine"
echo
echo "- CPU: $cpu, nproc $(nproc)"
echo "- Kernel: $(uname -r); load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "- Work directory: $work ($(df -T "$work" | awk 'NR == 2 {print $2}'))"
echo "- Timing: $(if $have_hyperfine; then hyperfine --version; else echo "/usr/bin/time loop"; fi)," \
    "$runs runs per command (10 × that for files under 1 MB)"
echo

# ---- The data files -------------------------------------------------------
sizes=(0 3000 30000 300000)
for letter in V S; do
    for n in "${sizes[@]}"; do
        "$make_workload" "$n" "$letter" "$work/$letter-$n.dat" "$work/$letter-$n.texts" 2>/dev/null
    done
done

# ---- Timing ---------------------------------------------------------------
# time_command NAME RUNS OUTPUT SHELL COMMAND: the mean and standard deviation
# in milliseconds of RUNS runs of COMMAND, OUTPUT removed before each run.
# SHELL is "none" for a plain command line, run without a shell as hyperfine
# reads it (quotes allowed, no redirection), or "bash" for a shell command,
# whose shell start-up hyperfine subtracts. Printed as "mean stddev".
time_command() {
    local name=$1 count=$2 output=$3 shell=$4 command=$5
    if $have_hyperfine; then
        local csv=$work/$name.csv
        hyperfine --shell="$shell" --warmup 3 --runs "$count" --prepare "rm -f $output" \
            --export-csv "$csv" --style none "$command" >/dev/null 2>&1
        awk -F, 'NR == 2 {printf "%.3f %.3f\n", $2 * 1000, $3 * 1000}' "$csv"
    else
        local total
        total=$( { /usr/bin/time -f %e bash -c \
            "for ((i = 0; i < $count; i++)); do rm -f $output; $command; done" \
            >/dev/null 2>/dev/null; } 2>&1)
        # The removals are timed too; they are a small part of it.
        awk -v t="$total" -v n="$count" 'BEGIN {printf "%.3f -\n", t * 1000 / n}'
    fi
}

declare -A mean sd
measure() {
    local key=$1 count=$2 output=$3 shell=$4 command=$5
    local result
    result=$(time_command "$key" "$count" "$output" "$shell" "$command")
    mean[$key]=${result% *}
    sd[$key]=${result#* }
}

runs_for() {
    if (($(stat -c %s "$1") < 1000000)); then
        echo $((runs * 10))
    else
        echo "$runs"
    fi
}

for letter in V S; do
    for n in "${sizes[@]}"; do
        data=$work/$letter-$n.dat
        count=$(runs_for "$data")
        measure "textdump-$letter-$n" "$count" "$work/out" none \
            "'$textdump' '$data' '$work/out' $letter"
    done
done
big=300000
for letter in V S; do
    texts=$work/$letter-$big.texts
    if [[ $letter == V ]]; then
        measure "iconv-CP1252" "$runs" "$work/iconv.out" none \
            "iconv -f CP1252 -t UTF-16LE -o '$work/iconv.out' '$texts'"
        measure "iconv-ISO-8859-1" "$runs" "$work/iconv.out" none \
            "iconv -f ISO-8859-1 -t UTF-16LE -o '$work/iconv.out' '$texts'"
    else
        measure "iconv-UTF-16LE" "$runs" "$work/iconv.out" none \
            "iconv -f UTF-16LE -t UTF-16LE -o '$work/iconv.out' '$texts'"
    fi
    "$textdump" "$work/$letter-$big.dat" "$work/$letter-$big.out" "$letter" 2>/dev/null
    measure "cat-$letter" "$runs" "$work/copy" bash "cat '$work/$letter-$big.out' > '$work/copy'"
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
peak[iconv]=$(peak_kib iconv -f CP1252 -t UTF-16LE -o "$work/iconv.out" "$work/V-$big.texts")

# ---- Report ---------------------------------------------------------------
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
size_mb() { awk -v s="$(stat -c %s "$1")" 'BEGIN {printf "%.1f", s / 1e6}'; }

echo "## Whole runs, $big entries"
echo
echo "| command | input | time (ms) | ratio to iconv |"
echo "|---|---|---|---|"
for letter in V S; do
    if [[ $letter == V ]]; then
        base=iconv-CP1252
    else
        base=iconv-UTF-16LE
    fi
    echo "| textdump, row $letter | $(size_mb "$work/$letter-$big.dat") MB file," \
        "$(size_mb "$work/$letter-$big.texts") MB of texts |" \
        "${mean[textdump-$letter-$big]} ± ${sd[textdump-$letter-$big]} |" \
        "$(ratio "${mean[textdump-$letter-$big]}" "${mean[$base]}") |"
    if [[ $letter == V ]]; then
        for set in CP1252 ISO-8859-1; do
            echo "| iconv -f $set -t UTF-16LE | the texts alone |" \
                "${mean[iconv-$set]} ± ${sd[iconv-$set]} |" \
                "$(ratio "${mean[iconv-$set]}" "${mean[$base]}") |"
        done
    else
        echo "| iconv -f UTF-16LE -t UTF-16LE | the texts alone |" \
            "${mean[$base]} ± ${sd[$base]} | 1.00 |"
    fi
    echo "| cat of textdump's output | $(size_mb "$work/$letter-$big.out") MB |" \
        "${mean[cat-$letter]} ± ${sd[cat-$letter]} |" \
        "$(ratio "${mean[cat-$letter]}" "${mean[$base]}") |"
done
echo
echo "## Cost per entry"
echo
echo "Start-up is the run on a table with no entries; the cost per entry is"
echo "(time − start-up) / entries."
echo
echo "| row | entries | time (ms) | per entry (ns) |"
echo "|---|---|---|---|"
declare -A per_entry
for letter in V S; do
    for n in "${sizes[@]}"; do
        t=${mean[textdump-$letter-$n]}
        if ((n == 0)); then
            echo "| $letter | 0 (start-up) | $t ± ${sd[textdump-$letter-$n]} | |"
            continue
        fi
        per_entry[$letter-$n]=$(awk -v t="$t" -v s="${mean[textdump-$letter-0]}" -v n="$n" \
            'BEGIN {printf "%.1f", (t - s) * 1e6 / n}')
        echo "| $letter | $n | $t ± ${sd[textdump-$letter-$n]} | ${per_entry[$letter-$n]} |"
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
        'BEGIN {print ((op == "<=" ? v <= l : v >= l) ? "met" : "missed")}')
    echo "- $what: $value (target $op $limit): $verdict"
}
check "row V whole run / iconv -f CP1252" \
    "$(ratio "${mean[textdump-V-$big]}" "${mean[iconv-CP1252]}")" "<=" 0.35
check "row V whole run / iconv -f ISO-8859-1" \
    "$(ratio "${mean[textdump-V-$big]}" "${mean[iconv-ISO-8859-1]}")" "<=" 0.35
for letter in V S; do
    check "row $letter cost per entry, 300000 / 3000 entries" \
        "$(ratio "${per_entry[$letter-300000]}" "${per_entry[$letter-3000]}")" "<=" 1.20
    check "row $letter cost per entry, 3000 / 300000 entries" \
        "$(ratio "${per_entry[$letter-3000]}" "${per_entry[$letter-300000]}")" "<=" 1.20
    check "row $letter peak memory (MiB)" "$(mib "${peak[$letter]}")" "<=" 32
    check "row $letter peak memory with 1 GiB appended / without" \
        "$(ratio "${peak[$letter-plus]}" "${peak[$letter]}")" "<=" 1.10
done
