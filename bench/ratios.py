#!/usr/bin/env python3
"""Turns the JSON of textdump_bench into a table of throughputs and ratios.

    build/textdump_bench --benchmark_repetitions=5 --benchmark_out=bench.json
    bench/ratios.py bench.json

Each group (convert/<kind>/<size>, walk/<row>/<entries>) has benchmarks
named textdump or textdump_<vector path> and one per yardstick (iconv_<set>,
memcpy). With repetitions the median is used. Ratios are textdump's
throughput over the yardstick's: above 1 means textdump is faster. A walk
group's empty_texts, the walk of the same table with texts of no bytes,
converts nothing and has no throughput: its time per entry, the walk's own
cost, is shown beside textdump's instead of a ratio.

Then each vector path against the plain one, group by group (for the
single-byte set, at each share of covered bytes): above 1 means the path is
faster than plain.

Then the in-process targets, for each vector path: with repetitions run
interleaved (--benchmark_enable_random_interleaving=true), each repetition's
ratio is taken against the yardstick's repetition of the same number, and
the least and the greatest of those ratios are shown beside the median's;
"best" is the ratio of the fastest repetitions, which on a shared machine is
the one least disturbed by the other work on it.
"""
import json
import statistics
import sys
from collections import defaultdict


def group_order(group):
    """convert/ before walk/, kinds by name, sizes and entry counts by size."""
    parts = group.split("/")
    return [(0, int(p)) if p.isdigit() else (1, p) for p in parts]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: ratios.py BENCHMARK_JSON")
    with open(sys.argv[1], encoding="utf-8") as f:
        report = json.load(f)

    # The conversions of the in-process table, each against its yardstick.
    targets = [
        ("single-byte, the workload's texts / iconv CP1252", "convert/single_byte/texts",
         "iconv_CP1252", 8),
        ("double-byte, mixed text / iconv CP936", "convert/double_byte_mixed/texts",
         "iconv_CP936", 3),
        ("double-byte, CJK-only text / iconv CP936", "convert/double_byte_cjk/texts",
         "iconv_CP936", 3),
        ("raw copy, through convert_text as the walk calls it / iconv UTF-16LE",
         "convert/raw_copy/texts", "iconv_UTF-16LE", 15),
    ]

    # name -> list of (bytes per second, seconds per entry or None)
    runs = defaultdict(list)
    for b in report["benchmarks"]:
        if b.get("run_type") == "aggregate" or b.get("error_occurred"):
            continue
        runs[b["run_name"]].append((b["bytes_per_second"], b.get("per_entry")))

    groups = defaultdict(dict)
    for name, values in runs.items():
        group, _, who = name.rpartition("/")
        rate = statistics.median(v[0] for v in values)
        per_entry = [v[1] for v in values if v[1] is not None]
        groups[group][who] = (rate, statistics.median(per_entry) if per_entry else None)

    context = report.get("context", {})
    print(f"Host: {context.get('host_name', '?')}, {context.get('num_cpus', '?')} CPUs, "
          f"{context.get('mhz_per_cpu', '?')} MHz; load average "
          f"{', '.join(f'{x:.2f}' for x in context.get('load_avg', []))}")
    print()
    print("| group | textdump | MB/s | yardstick | its MB/s | textdump / yardstick |")
    print("|---|---|---|---|---|---|")
    for group in sorted(groups, key=group_order):
        members = groups[group]
        subjects = sorted(who for who in members if who.startswith("textdump"))
        for subject in subjects:
            rate, per_entry = members[subject]
            label = group
            if per_entry is not None:
                label += f" ({per_entry * 1e9:.1f} ns per entry)"
            for who, (other, other_per_entry) in sorted(members.items()):
                if who.startswith("textdump"):
                    continue
                if other > 0:
                    print(f"| {label} | {subject} | {rate / 1e6:.0f} | {who} | "
                          f"{other / 1e6:.0f} | {rate / other:.2f} |")
                elif other_per_entry is not None:
                    # Nothing converted: the walk alone, by its time per entry.
                    print(f"| {label} | {subject} | {rate / 1e6:.0f} | {who} "
                          f"({other_per_entry * 1e9:.1f} ns per entry) | | |")

    by_path = []
    for group in sorted(groups, key=group_order):
        members = groups[group]
        if "textdump_plain" not in members or members["textdump_plain"][0] <= 0:
            continue
        for subject in sorted(who for who in members if who.startswith("textdump_")):
            if subject == "textdump_plain":
                continue
            ratio = members[subject][0] / members["textdump_plain"][0]
            pairs = list(zip(runs[f"{group}/{subject}"], runs[f"{group}/textdump_plain"]))
            each = [a[0] / b[0] for a, b in pairs]
            spread = f"{min(each):.2f}-{max(each):.2f}" if len(each) > 1 else ""
            verdict = "faster" if ratio >= 1 else "slower"
            by_path.append(f"| {group} | {subject} | {ratio:.2f} | {spread} | {verdict} |")
    if by_path:
        print()
        print("| group | path | median / plain | range over repetitions | |")
        print("|---|---|---|---|---|")
        print("\n".join(by_path))

    rows = []
    for what, group, yardstick, target in targets:
        members = groups.get(group, {})
        if yardstick not in members or members[yardstick][0] <= 0:
            continue
        for subject in sorted(who for who in members if who.startswith("textdump")):
            ratio = members[subject][0] / members[yardstick][0]
            pairs = list(zip(runs[f"{group}/{subject}"], runs[f"{group}/{yardstick}"]))
            each = [a[0] / b[0] for a, b in pairs]
            spread = f"{min(each):.2f}-{max(each):.2f}" if len(each) > 1 else ""
            best = max(a[0] for a, _ in pairs) / max(b[0] for _, b in pairs)
            verdict = "met" if ratio >= target else "missed"
            rows.append(f"| {what} | {subject} | {ratio:.2f} | {spread} | {best:.2f} | >= {target} "
                        f"| {verdict} |")
    if rows:
        print()
        print("| in process | textdump | median ratio | range over repetitions | best | target "
              "| |")
        print("|---|---|---|---|---|---|---|")
        print("\n".join(rows))


if __name__ == "__main__":
    main()
