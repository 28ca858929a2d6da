#include "conversion/compose.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "conversion/composition_table.h"

namespace textdump {
namespace {

// Whether `c` is in one of the ranges that hold every mark of the pairs.
constexpr bool in_mark_ranges(char32_t c) {
    return std::any_of(
        composition_mark_ranges.begin(), composition_mark_ranges.end(),
        [c](const composition_mark_range& range) { return c >= range.first && c <= range.last; });
}

// Every code point below this one is a starter.
constexpr char32_t classes_first_run_starts = combining_class_runs.front().first;

// Whether each block of 256 code points holds one of a class other than 0:
// the letters of most texts lie in blocks with none.
constexpr std::array<bool, 0x1100> blocks_with_marks = [] {
    std::array<bool, 0x1100> blocks{};
    for (const combining_class_run& run : combining_class_runs) {
        for (std::uint32_t block = run.first >> 8; block <= run.last >> 8; ++block) {
            blocks[block] = true;
        }
    }
    return blocks;
}();

// The classes of U+0300-U+03FF, which holds the marks of the Latin letters.
constexpr std::array<std::uint8_t, 0x100> classes_of_block_03 = [] {
    std::array<std::uint8_t, 0x100> classes{};
    for (const combining_class_run& run : combining_class_runs) {
        for (std::uint32_t c = run.first; c <= run.last; ++c) {
            if (c >> 8 == 0x03) {
                classes[c & 0xFF] = run.combining_class;
            }
        }
    }
    return classes;
}();

// Unicode's canonical combining class of `c`; 0 for a starter.
std::uint8_t combining_class(char32_t c) {
    if (c >> 8 == 0x03) {
        return classes_of_block_03[c & 0xFF];
    }
    if (c > 0x10FFFF || !blocks_with_marks[c >> 8]) {
        return 0;
    }
    const auto after = std::upper_bound(
        combining_class_runs.begin(), combining_class_runs.end(), c,
        [](char32_t unit, const combining_class_run& run) { return unit < run.first; });
    const combining_class_run& run = *(after - 1);
    return c <= run.last ? run.combining_class : 0;
}

// The pairs' keys, first << 16 | second, in the order of the pairs, and the
// characters they make in the order of composition_by_composed: both sorted,
// for a search by one comparison of numbers a step.
constexpr std::array<std::uint32_t, composition_pair_count> pair_keys = [] {
    std::array<std::uint32_t, composition_pair_count> keys{};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        keys[i] = std::uint32_t{composition_pairs[i].first} << 16 | composition_pairs[i].second;
    }
    return keys;
}();
constexpr std::array<std::uint32_t, composition_pair_count> composed_keys = [] {
    std::array<std::uint32_t, composition_pair_count> keys{};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        keys[i] = composition_pairs[composition_by_composed[i]].composed;
    }
    return keys;
}();

constexpr bool increasing(const std::array<std::uint32_t, composition_pair_count>& keys) {
    return std::adjacent_find(keys.begin(), keys.end(), [](std::uint32_t a, std::uint32_t b) {
               return a >= b;
           }) == keys.end();
}
static_assert(increasing(pair_keys) && increasing(composed_keys));

// The index of `key` in the sorted `keys`, or keys.size().
std::size_t index_of(const std::array<std::uint32_t, composition_pair_count>& keys,
                     std::uint32_t key) {
    std::size_t at = 0;
    for (std::size_t n = keys.size(); n > 1; n -= n / 2) {
        at = keys[at + n / 2] <= key ? at + n / 2 : at;
    }
    return keys[at] == key ? at : keys.size();
}

// The pair of the table that makes `composed` in the sets `sets`, or none.
const composition_pair* decomposition_of(char32_t composed, std::uint8_t sets) {
    if (composed < composed_keys.front()) {
        return nullptr;
    }
    const std::size_t at = index_of(composed_keys, composed);
    if (at == composed_keys.size()) {
        return nullptr;
    }
    const composition_pair& pair = composition_pairs[composition_by_composed[at]];
    return (pair.sets & sets) != 0 ? &pair : nullptr;
}

// What `first` and `second` make in the sets `sets`, or 0.
char32_t composition_of(char32_t first, char32_t second, std::uint8_t sets) {
    if (first > 0xFFFF || second > 0xFFFF) {
        return 0;
    }
    const std::size_t at = index_of(pair_keys, first << 16 | second);
    if (at == pair_keys.size() || (composition_pairs[at].sets & sets) == 0) {
        return 0;
    }
    return composition_pairs[at].composed;
}

std::uint8_t sets_of(character_set set) {
    switch (set) {
        case character_set::single_byte:
            return composes_in_single_byte;
        case character_set::double_byte:
            return composes_in_double_byte;
        case character_set::raw_copy:
            break;
    }
    return 0;
}

bool is_high_surrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low_surrogate(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// The code point at units[i] and the units it takes; a lone surrogate is a
// code point of its own.
std::pair<char32_t, std::size_t> code_point_at(const std::u16string& units, std::size_t i) {
    if (is_high_surrogate(units[i]) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
        return {0x10000 + ((char32_t{units[i]} - 0xD800) << 10) + (units[i + 1] - 0xDC00), 2};
    }
    return {units[i], 1};
}

void append(std::u16string& out, char32_t c) {
    if (c > 0xFFFF) {
        out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
        out += static_cast<char16_t>(c);
    }
}

// A mark of a run, with the unit it was typed at; the marks of the starter's
// own decomposition have none.
struct run_mark {
    char32_t mark;
    std::uint8_t combining_class;
    std::size_t typed_at;
};

inline constexpr std::size_t of_the_starter = static_cast<std::size_t>(-1);

// A run: its marks as typed in `left`, then the letter it composes into and
// the marks left, in canonical order; the room for the starter's own marks.
struct composed_run {
    char32_t letter = 0;
    std::vector<run_mark> left;
    std::vector<run_mark> starter_marks;
};

// Appends the marks of `c`'s decomposition by the table to `marks` and
// returns its base.
char32_t take_apart(char32_t c, std::uint8_t sets, std::vector<run_mark>& marks) {
    const composition_pair* pair = decomposition_of(c, sets);
    if (pair == nullptr) {
        return c;
    }
    const char32_t base = take_apart(pair->first, sets, marks);
    marks.push_back({pair->second, combining_class(pair->second), of_the_starter});
    return base;
}

// Composes the run of the starter `starter` and the marks typed after it,
// run.left. Returns false when the run stays as typed.
bool compose_run(char32_t starter, std::uint8_t sets, composed_run& run) {
    run.starter_marks.clear();
    run.letter = take_apart(starter, sets, run.starter_marks);
    run.left.insert(run.left.begin(), run.starter_marks.begin(), run.starter_marks.end());
    const auto by_class = [](const run_mark& a, const run_mark& b) {
        return a.combining_class < b.combining_class;
    };
    if (!std::is_sorted(run.left.begin(), run.left.end(), by_class)) {
        std::stable_sort(run.left.begin(), run.left.end(), by_class);
    }
    bool composed_any = false;
    std::size_t kept = 0;
    std::uint8_t last_class = 0;  // of the last mark kept, 0 while none is
    for (const run_mark& mark : run.left) {
        const char32_t composed = last_class != 0 && last_class >= mark.combining_class
                                      ? 0
                                      : composition_of(run.letter, mark.mark, sets);
        if (composed != 0) {
            run.letter = composed;
            composed_any = composed_any || mark.typed_at != of_the_starter;
            continue;
        }
        if (mark.typed_at == of_the_starter) {
            return false;
        }
        run.left[kept++] = mark;
        last_class = mark.combining_class;
    }
    run.left.resize(kept);
    return composed_any;
}

// Calls `on_run(begin, end, run)` for each run [begin, end) of `units` that
// composes, in order.
template <typename on_run_type>
bool for_each_composed_run(const std::u16string& units, character_set set, on_run_type on_run) {
    const std::uint8_t sets = sets_of(set);
    if (sets == 0 || std::none_of(units.begin(), units.end(), in_mark_ranges)) {
        return false;
    }
    bool changed = false;
    composed_run run;
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::size_t starter_at = none;  // where the last starter was typed
    char32_t starter = 0;
    std::size_t i = 0;
    while (i < units.size()) {
        if (units[i] < classes_first_run_starts) {
            starter_at = i;
            starter = units[i++];
            continue;
        }
        const auto [c, size] = code_point_at(units, i);
        const std::uint8_t c_class = combining_class(c);
        if (c_class == 0) {
            starter_at = i;
            starter = c;
            i += size;
            continue;
        }
        // The marks from here to the next starter, each looked up once.
        run.left.clear();
        run.left.push_back({c, c_class, i});
        bool any_pair_mark = in_mark_ranges(c);
        i += size;
        while (i < units.size()) {
            const auto [mark, mark_size] = code_point_at(units, i);
            const std::uint8_t mark_class = combining_class(mark);
            if (mark_class == 0) {
                break;
            }
            run.left.push_back({mark, mark_class, i});
            any_pair_mark = any_pair_mark || in_mark_ranges(mark);
            i += mark_size;
        }
        if (starter_at != none && any_pair_mark && compose_run(starter, sets, run)) {
            on_run(starter_at, i, run);
            changed = true;
        }
        starter_at = none;
    }
    return changed;
}

}  // namespace

bool compose_units(std::u16string& units, character_set set) {
    std::u16string out;
    std::size_t copied = 0;
    const bool changed = for_each_composed_run(
        units, set, [&](std::size_t begin, std::size_t end, const composed_run& run) {
            if (out.empty()) {
                out.reserve(units.size());
            }
            out.append(units, copied, begin - copied);
            append(out, run.letter);
            for (const run_mark& mark : run.left) {
                append(out, mark.mark);
            }
            copied = end;
        });
    if (changed) {
        out.append(units, copied);
        units = std::move(out);
    }
    return changed;
}

bool compose_in_typed_places(std::u16string& units, character_set set, char16_t filler) {
    std::u16string out;
    const bool changed = for_each_composed_run(
        units, set, [&](std::size_t begin, std::size_t end, const composed_run& run) {
            if (out.empty()) {
                out = units;
            }
            std::fill(out.begin() + static_cast<std::ptrdiff_t>(begin),
                      out.begin() + static_cast<std::ptrdiff_t>(end), filler);
            // A letter that composed is a unit of the table's.
            out[begin] = static_cast<char16_t>(run.letter);
            for (const run_mark& mark : run.left) {
                const std::size_t size = code_point_at(units, mark.typed_at).second;
                std::copy_n(units.begin() + static_cast<std::ptrdiff_t>(mark.typed_at), size,
                            out.begin() + static_cast<std::ptrdiff_t>(mark.typed_at));
            }
        });
    if (changed) {
        units = std::move(out);
    }
    return changed;
}

}  // namespace textdump
