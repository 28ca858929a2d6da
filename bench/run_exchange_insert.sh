#!/usr/bin/env bash
# Times whole runs of textinsert on PO, CSV and XLIFF texts files beside the same
# runs on the line format, on the largest data files the format allows
# (300,000 entries), and measures the peak memory of each.
#
#   bench/run_exchange_insert.sh [BUILD_DIR]
#
# BUILD_DIR (default: build) holds textdump, textinsert and make_workload.
# Settings, from the environment, as for run_insert.sh:
#   WORK_DIR  where the files go (default: a new directory in TMPDIR or
#             /tmp). Removed at the end unless KEEP=1.
#   ROUNDS    rounds of timing (default 7).
#   RUNS      timed runs of each command in a round (default 5).
#   CPU       the processor every timed command runs on (default: the last).
#
# For each row: the line dump, the PO export and the CSV export, each as
# textdump writes it (every text kept) and edited, every text or translation
# set to its original with the characters in reverse order (the line format
# as run_insert.sh edits it, PO and CSV by bench/edit_exchange.py). Each
# edited file must give the same data file. The commands are timed in
# rounds, each round running all of them in turn; a ratio to the line
# format's run of the same kind is taken within each round and the median
# over the rounds is reported. The figures are printed; nothing here fails
# on them.
set -euo pipefail

build_dir=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
textdump=$build_dir/textdump
textinsert=$build_dir/textinsert
make_workload=$build_dir/make_workload
rounds=${ROUNDS:-7}
runs=${RUNS:-5}
cpu=${CPU:-$(($(nproc) - 1))}

for tool in "$textdump" "$textinsert" "$make_workload"; do
    if [[ ! -x $tool ]]; then
        echo "run_exchange_insert.sh: $tool is missing; build first (cmake --build --preset default)" >&2
        exit 2
    fi
done
for tool in hyperfine python3 taskset; do
    if ! command -v "$tool" >/dev/null; then
        echo "run_exchange_insert.sh: $tool is missing" >&2
        exit 2
    fi
done
if [[ ! -x /usr/bin/time ]] || ! /usr/bin/time -v true >/dev/null 2>&1; then
    echo "run_exchange_insert.sh: GNU time is missing (apt-get install time)" >&2
    exit 2
fi

if [[ -n ${WORK_DIR:-} ]]; then
    work=$WORK_DIR
    mkdir -p "$work"
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/textinsert-exchange-bench.XXXXXX")
fi
if [[ ${KEEP:-0} != 1 ]]; then
    trap 'rm -rf "$work"' EXIT
fi
results=$work/results
: >"$results"

# ---- The files ------------------------------------------------------------
entries=300000
kinds="lines lines-edited po po-edited csv csv-edited xliff xliff-edited"
texts_file() {  # texts_file ROW KIND
    case $2 in
        lines) echo "$work/$1.txt" ;;
        lines-edited) echo "$work/$1-edited.txt" ;;
        po | csv | xliff) echo "$work/$1.$2" ;;
        *-edited) echo "$work/$1-edited.${2%-edited}" ;;
    esac
}
for letter in V S; do
    "$make_workload" "$entries" "$letter" "$work/$letter.dat" 2>/dev/null
    "$textdump" "$work/$letter.dat" "$work/$letter.txt" "$letter" 2>/dev/null
    "$textdump" --format=po "$work/$letter.dat" "$work/$letter.po" "$letter" 2>/dev/null
    "$textdump" --format=csv "$work/$letter.dat" "$work/$letter.csv" "$letter" 2>/dev/null
    "$textdump" --format=xliff "$work/$letter.dat" "$work/$letter.xliff" "$letter" 2>/dev/null
    python3 - "$work/$letter.txt" "$work/$letter-edited.txt" <<'EOF'
import sys
dump = open(sys.argv[1], "rb").read()
assert dump[:2] == b"\xff\xfe"
lines = dump[2:].decode("utf-16-le").split("\r")[:-1]
edited = [line[:10] + line[10:-1][::-1] + '"' for line in lines]
open(sys.argv[2], "wb").write(b"\xff\xfe" + "".join(l + "\r" for l in edited).encode("utf-16-le"))
EOF
    python3 "$here/edit_exchange.py" po "$work/$letter.po" "$work/$letter-edited.po"
    python3 "$here/edit_exchange.py" csv "$work/$letter.csv" "$work/$letter-edited.csv"
    python3 "$here/edit_exchange.py" xliff "$work/$letter.xliff" "$work/$letter-edited.xliff"
    # The three edited files give one data file; the unedited ones the input.
    for kind in $kinds; do
        "$textinsert" "$work/$letter.dat" "$(texts_file "$letter" "$kind")" \
            "$work/$letter-$kind.dat" "$letter" >/dev/null 2>&1 ||
            { echo "run_exchange_insert.sh: row $letter, $kind: the insertion failed" >&2; exit 1; }
    done
    for kind in po csv xliff; do
        cmp -s "$work/$letter-$kind.dat" "$work/$letter.dat" &&
            cmp -s "$work/$letter-$kind-edited.dat" "$work/$letter-lines-edited.dat" ||
            { echo "run_exchange_insert.sh: row $letter, $kind: not the line format's data file" >&2; exit 1; }
    done
    rm -f "$work/$letter"-*.dat
done

# ---- Timing ---------------------------------------------------------------
clean="rm -f $work/out.dat"
for ((round = 1; round <= rounds; round++)); do
    for letter in V S; do
        csv=$work/round.csv
        commands=()
        for kind in $kinds; do
            commands+=("'$textinsert' '$work/$letter.dat' '$(texts_file "$letter" "$kind")' '$work/out.dat' $letter")
        done
        taskset -c "$cpu" hyperfine -N --warmup 1 --runs "$runs" --prepare "$clean" \
            --export-csv "$csv" --style none "${commands[@]}" >/dev/null 2>&1
        awk -F, -v round="$round" -v letter="$letter" -v kinds="$kinds" \
            'BEGIN {split(kinds, k, " ")}
             NR > 1 {printf "%s %s-%s %.4f\n", round, letter, k[NR - 1], $4 * 1000}' \
            "$csv" >>"$results"
    done
done

# ---- Peak memory ----------------------------------------------------------
peak_kib() {
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'
}
declare -A peak
for letter in V S; do
    for kind in $kinds; do
        rm -f "$work/out.dat"  # each run makes OUT anew, as the timed runs do
        peak[$letter-$kind]=$(peak_kib "$textinsert" "$work/$letter.dat" \
            "$(texts_file "$letter" "$kind")" "$work/out.dat" "$letter")
    done
done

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
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
size_mb() { awk -v s="$(stat -c %s "$1")" 'BEGIN {printf "%.1f", s / 1e6}'; }

echo "## textinsert on PO and CSV beside the line format, $entries entries"
echo
echo "- CPU: $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), nproc $(nproc);" \
    "kernel $(uname -r); load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
echo "- $rounds rounds of $runs runs per command, all on processor $cpu; times are the"
echo "  median over the rounds of each round's mean, ratios taken within each round"
echo
echo "| row | texts file | MB | time (ms) | ratio to the line format | peak (MiB) |"
echo "|---|---|---|---|---|---|"
for letter in V S; do
    for kind in $kinds; do
        yardstick=lines
        [[ $kind == *-edited ]] && yardstick=lines-edited
        name=${kind%-edited}
        [[ $kind == *-edited ]] && name="$name, every text edited" || name="$name, unedited"
        echo "| $letter | $name | $(size_mb "$(texts_file "$letter" "$kind")") |" \
            "$(over_rounds "$letter-$kind") |" \
            "$(over_rounds "$letter-$kind" "$letter-$yardstick") |" \
            "$(mib "${peak[$letter-$kind]}") |"
    done
done
