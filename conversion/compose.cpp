#include "conversion/compose.h"

#include <algorithm>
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

// Unicode's canonical combining class of `c`; 0 for a starter.
std::uint8_t combining_class(char32_t c) {
    if (c < combining_class_runs.front().first) {
        return 0;
    }
    const auto after = std::upper_bound(
        combining_class_runs.begin(), combining_class_runs.end(), c,
        [](char32_t unit, const combining_class_run& run) { return unit < run.first; });
    const combining_class_run& run = *(after - 1);
    return c <= run.last ? run.combining_class : 0;
}

// The pair of the table that makes `composed` in the sets `sets`, or none.
const composition_pair* decomposition_of(char32_t composed, std::uint8_t sets) {
    const auto found =
        std::lower_bound(composition_by_composed.begin(), composition_by_composed.end(), composed,
                         [](std::uint16_t index, char32_t unit) {
                             return composition_pairs[index].composed < unit;
                         });
    if (found == composition_by_composed.end()) {
        return nullptr;
    }
    const composition_pair& pair = composition_pairs[*found];
    return pair.composed == composed && (pair.sets & sets) != 0 ? &pair : nullptr;
}

// What `first` and `second` make in the sets `sets`, or 0.
char32_t composition_of(char32_t first, char32_t second, std::uint8_t sets) {
    const auto found = std::lower_bound(
        composition_pairs.begin(), composition_pairs.end(), std::pair{first, second},
        [](const composition_pair& entry, const std::pair<char32_t, char32_t>& key) {
            return entry.first != key.first ? entry.first < key.first : entry.second < key.second;
        });
    if (found == composition_pairs.end() || found->first != first || found->second != second ||
        (found->sets & sets) == 0) {
        return 0;
    }
    return found->composed;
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

std::size_t units_of(char32_t c) {
    return c > 0xFFFF ? 2 : 1;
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

// A run's composition: the letter, and the marks left in canonical order.
struct composed_run {
    char32_t letter = 0;
    std::vector<run_mark> left;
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

// Composes the run of units [begin, end), whose starter `starter` takes the
// first units. Returns false when the run stays as typed.
bool compose_run(const std::u16string& units, std::size_t begin, std::size_t end, char32_t starter,
                 std::uint8_t sets, composed_run& run) {
    run.left.clear();
    run.letter = take_apart(starter, sets, run.left);
    bool any_pair_mark = false;
    for (std::size_t i = begin + units_of(starter); i < end;) {
        const auto [mark, size] = code_point_at(units, i);
        any_pair_mark = any_pair_mark || in_mark_ranges(mark);
        run.left.push_back({mark, combining_class(mark), i});
        i += size;
    }
    if (!any_pair_mark) {
        return false;
    }
    std::stable_sort(run.left.begin(), run.left.end(), [](const run_mark& a, const run_mark& b) {
        return a.combining_class < b.combining_class;
    });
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
    std::size_t i = 0;
    while (i < units.size()) {
        const auto [starter, size] = code_point_at(units, i);
        std::size_t end = i + size;
        if (combining_class(starter) != 0) {
            i = end;
            continue;
        }
        while (end < units.size()) {
            const auto [c, c_size] = code_point_at(units, end);
            if (combining_class(c) == 0) {
                break;
            }
            end += c_size;
        }
        if (end > i + size && compose_run(units, i, end, starter, sets, run)) {
            on_run(i, end, run);
            changed = true;
        }
        i = end;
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
