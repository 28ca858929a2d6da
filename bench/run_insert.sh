#!/usr/bin/env bash
# Times whole runs of textinsert beside textdump on the largest data files
# the format allows (300,000 entries), with every text edited, and measures
# the peak memory of each.
#
#   bench/run_insert.sh [BUILD_DIR]
#
# BUILD_DIR (default: build) holds textdump, textinsert and make_workload.
# Settings, from the environment:
#   WORK_DIR  where the files go (default: a new directory in TMPDIR or
#             /tmp). Removed at the end unless KEEP=1.
#   ROUNDS    rounds of timing (default 7).
#   RUNS      timed runs of each command in a round (default 5).
#   CPU       the processor every timed command runs on (default: the last).
#
# For each row, the texts file is textdump's output with the characters of
# every text in reverse order: every text changes, none changes length, so
# the block is written in place. Also timed: the unedited dump (every text
# kept), and the edited texts saved as UTF-8 with LF line ends.
#
# As in run_whole.sh, the commands compared are timed in rounds, each round
# running all of them in turn (hyperfine, every output removed before each
# run); a ratio is taken within each round and the median over the rounds is
# reported. The figures are printed; nothing here fails on them.
#
# Cases: (a) the unedited dump, (b) every text edited, (c) every text
# edited and saved as UTF-8 with LF line ends; the peak memory of each.
# Beside them, the floor: replace_copy writes the data file's own bytes to
# OUT as textinsert writes its new file (a temporary file, flushed to the
# disk, renamed, the folder flushed) and does nothing else, which no run
# that replaces OUT safely can beat on the same disk.
set -euo pipefail

build_dir=${1:-build}
textdump=$build_dir/textdump
textinsert=$build_dir/textinsert
make_workload=$build_dir/make_workload
replace_copy=$build_dir/replace_copy
rounds=${ROUNDS:-7}
runs=${RUNS:-5}
cpu=${CPU:-$(($(nproc) - 1))}

for tool in "$textdump" "$textinsert" "$make_workload" "$replace_copy"; do
    if [[ ! -x $tool ]]; then
        echo "run_insert.sh: $tool is missing; build first (cmake --build --preset default)" >&2
        exit 2
    fi
done
for tool in hyperfine python3 taskset; do
    if ! command -v "$tool" >/dev/null; then
        echo "run_insert.sh: $tool is missing" >&2
        exit 2
    fi
done
if [[ ! -x /usr/bin/time ]] || ! /usr/bin/time -v true >/dev/null 2>&1; then
    echo "run_insert.sh: GNU time is missing (apt-get install time)" >&2
    exit 2
fi

if [[ -n ${WORK_DIR:-} ]]; then
    work=$WORK_DIR
    mkdir -p "$work"
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/textinsert-bench.XXXXXX")
fi
if [[ ${KEEP:-0} != 1 ]]; then
    trap 'rm -rf "$work"' EXIT
fi
results=$work/results
: >"$results"

# ---- The files ------------------------------------------------------------
entries=300000
for letter in V S; do
    "$make_workload" "$entries" "$letter" "$work/$letter.dat" 2>/dev/null
    "$textdump" "$work/$letter.dat" "$work/$letter.txt" "$letter" 2>/dev/null
    python3 - "$work/$letter.txt" "$work/$letter-edited.txt" "$work/$letter-edited-utf8.txt" <<'EOF'
import sys
dump = open(sys.argv[1], "rb").read()
assert dump[:2] == b"\xff\xfe"
lines = dump[2:].decode("utf-16-le").split("\r")[:-1]
edited = [line[:10] + line[10:-1][::-1] + '"' for line in lines]
open(sys.argv[2], "wb").write(b"\xff\xfe" + "".join(l + "\r" for l in edited).encode("utf-16-le"))
open(sys.argv[3], "wb").write("".join(l + "\n" for l in edited).encode("utf-8"))
EOF
    # Each must insert, and the edited file dump back to the edited texts.
    "$textinsert" "$work/$letter.dat" "$work/$letter-edited.txt" "$work/check.dat" "$letter" \
        2>/dev/null
    "$textdump" "$work/check.dat" "$work/check.txt" "$letter" 2>/dev/null
    cmp -s "$work/check.txt" "$work/$letter-edited.txt" ||
        { echo "run_insert.sh: row $letter did not read back as edited" >&2; exit 1; }
done

# ---- Timing ---------------------------------------------------------------
clean="rm -f $work/out $work/out.dat"
for ((round = 1; round <= rounds; round++)); do
    for letter in V S; do
        csv=$work/round.csv
        taskset -c "$cpu" hyperfine -N --warmup 1 --runs "$runs" --prepare "$clean" \
            --export-csv "$csv" --style none \
            "'$textdump' '$work/$letter.dat' '$work/out' $letter" \
            "'$textinsert' '$work/$letter.dat' '$work/$letter-edited.txt' '$work/out.dat' $letter" \
            "'$textinsert' '$work/$letter.dat' '$work/$letter.txt' '$work/out.dat' $letter" \
            "'$textinsert' '$work/$letter.dat' '$work/$letter-edited-utf8.txt' '$work/out.dat' $letter" \
            "'$replace_copy' '$work/$letter.dat' '$work/out.dat'" \
            >/dev/null 2>&1
        awk -F, -v round="$round" -v letter="$letter" \
            'BEGIN {split("textdump edited unedited utf8 copy", k, " ")}
             NR > 1 {printf "%s %s-%s %.4f %.4f %.4f\n", round, letter, k[NR - 1], $4 * 1000,
                     $7 * 1000, ($5 + $6) * 1000}' \
            "$csv" >>"$results"
    done
done

# ---- Peak memory ----------------------------------------------------------
peak_kib() {
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'
}
declare -A peak
for letter in V S; do
    peak[$letter-textdump]=$(peak_kib "$textdump" "$work/$letter.dat" "$work/out" "$letter")
    for case in edited unedited utf8; do
        case $case in
            edited) texts=$work/$letter-edited.txt ;;
            unedited) texts=$work/$letter.txt ;;
            utf8) texts=$work/$letter-edited-utf8.txt ;;
        esac
        rm -f "$work/out.dat"
        peak[$letter-$case]=$(peak_kib "$textinsert" "$work/$letter.dat" "$texts" "$work/out.dat" \
            "$letter")
    done
done

# ---- The flush --------------------------------------------------------------
# The new file is flushed to the disk before it takes OUT's name; that wait
# is the disk's, not the program's, and the check's walk runs beside it. Its
# median over 9 runs of case (b), as strace sees the fsync of the temporary
# file (the larger of the two), on whichever thread it runs.
flush_ms=
if command -v strace >/dev/null; then
    flush_ms=$(for ((i = 0; i < 9; i++)); do
        rm -f "$work/out.dat"
        taskset -c "$cpu" strace -f -T -e trace=fsync "$textinsert" "$work/V.dat" \
            "$work/V-edited.txt" "$work/out.dat" V 2>&1 >/dev/null |
            awk '/fsync/ && match($0, /<[0-9.]+>$/) {
                     t = substr($0, RSTART + 1, RLENGTH - 2) + 0; if (t > m) m = t
                 }
                 END {printf "%.1f\n", m * 1000}'
    done | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')
fi

# ---- Report ---------------------------------------------------------------
# over_rounds A [B]: the median over the rounds of A's time (ms), or of A's
# time / B's time.
over_rounds() {
    awk -v a="$1" -v b="${2:-}" '
        { t[$1, $2] = $3; seen[$1] = 1 }
        END {
            count = 0
            for (r in seen) v[++count] = b != "" ? t[r, a] / t[r, b] : t[r, a]
            for (i = 2; i <= count; i++) {
                x = v[i]
                for (j = i - 1; j >= 1 && v[j] > x; j--) v[j + 1] = v[j]
                v[j + 1] = x
            }
            m = count % 2 ? v[(count + 1) / 2] : (v[count / 2] + v[count / 2 + 1]) / 2
            printf "%.2f\n", m
        }' "$results"
}
# cpu KEY: the median over the rounds of KEY's processor time (user and
# system, ms), the rest of its time being spent waiting, mostly on the disk.
cpu() {
    awk -v key="$1" '$2 == key {v[++count] = $5}
        END {
            for (i = 2; i <= count; i++) {
                x = v[i]
                for (j = i - 1; j >= 1 && v[j] > x; j--) v[j + 1] = v[j]
                v[j + 1] = x
            }
            printf "%.1f\n", count % 2 ? v[(count + 1) / 2] : (v[count / 2] + v[count / 2 + 1]) / 2
        }' "$results"
}
range() {
    awk -v key="$1" '$2 == key {if (lo == "" || $3 < lo) lo = $3; if ($3 > hi) hi = $3}
                     END {printf "%.1f-%.1f\n", lo, hi}' "$results"
}
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
size_mb() { awk -v s="$(stat -c %s "$1")" 'BEGIN {printf "%.1f", s / 1e6}'; }

echo "## textinsert beside textdump, $entries entries"
echo
echo "- CPU: $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), nproc $(nproc);" \
    "kernel $(uname -r); load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
echo "- $rounds rounds of $runs runs per command, all on processor $cpu; times are the"
echo "  median over the rounds of each round's median, ratios taken within each round"
echo
echo "| row | command | time (ms) | range of round medians | processor time (ms) | ratio to textdump |"
echo "|---|---|---|---|---|---|"
for letter in V S; do
    echo "| $letter | textdump ($(size_mb "$work/$letter.dat") MB file) |" \
        "$(over_rounds "$letter-textdump") | $(range "$letter-textdump") |" \
        "$(cpu "$letter-textdump") | 1 |"
    echo "| $letter | (b) textinsert, every text edited ($(size_mb "$work/$letter-edited.txt") MB texts) |" \
        "$(over_rounds "$letter-edited") | $(range "$letter-edited") | $(cpu "$letter-edited") |" \
        "$(over_rounds "$letter-edited" "$letter-textdump") |"
    echo "| $letter | (a) textinsert, unedited dump |" \
        "$(over_rounds "$letter-unedited") | $(range "$letter-unedited") | $(cpu "$letter-unedited") |" \
        "$(over_rounds "$letter-unedited" "$letter-textdump") |"
    echo "| $letter | (c) textinsert, every text edited, UTF-8 with LF |" \
        "$(over_rounds "$letter-utf8") | $(range "$letter-utf8") | $(cpu "$letter-utf8") |" \
        "$(over_rounds "$letter-utf8" "$letter-textdump") |"
    echo "| $letter | floor: the data file copied to OUT as textinsert replaces it, nothing else |" \
        "$(over_rounds "$letter-copy") | $(range "$letter-copy") | $(cpu "$letter-copy") |" \
        "$(over_rounds "$letter-copy" "$letter-textdump") |"
done
echo
echo "| peak memory (maximum RSS) | MiB |"
echo "|---|---|"
for letter in V S; do
    echo "| textdump, row $letter | $(mib "${peak[$letter-textdump]}") |"
    echo "| (a) textinsert, row $letter, unedited dump | $(mib "${peak[$letter-unedited]}") |"
    echo "| (b) textinsert, row $letter, every text edited | $(mib "${peak[$letter-edited]}") |"
    echo "| (c) textinsert, row $letter, every text edited, UTF-8 with LF | $(mib "${peak[$letter-utf8]}") |"
done
if [[ -n $flush_ms ]]; then
    echo
    echo "The flush of the new file before the rename (row V, every text edited, median of"
    echo "9 runs under strace): $flush_ms ms."
fi
