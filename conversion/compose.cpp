#include "conversion/compose.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "conversion/composition_table.h"

namespace textdump {
namespace {

// Whether `u` is in one of the ranges that hold every mark of the table.
constexpr bool in_mark_ranges(char16_t u) {
    return std::any_of(
        composition_mark_ranges.begin(), composition_mark_ranges.end(),
        [u](const composition_mark_range& range) { return u >= range.first && u <= range.last; });
}

// The combining class of a mark of the table; 0 for every other unit, which
// counts as a starter: a mark the table lacks composes with nothing the sets
// hold.
std::uint8_t combining_class(char16_t u) {
    if (!in_mark_ranges(u)) {
        return 0;
    }
    const auto found = std::lower_bound(
        composition_marks.begin(), composition_marks.end(), u,
        [](const composition_mark& entry, char16_t unit) { return entry.mark < unit; });
    return found != composition_marks.end() && found->mark == u ? found->combining_class : 0;
}

// The pair of the table that makes `composed` in the sets `sets`, or none.
const composition_pair* decomposition_of(char16_t composed, std::uint8_t sets) {
    const auto found =
        std::lower_bound(composition_by_composed.begin(), composition_by_composed.end(), composed,
                         [](std::uint16_t index, char16_t unit) {
                             return composition_pairs[index].composed < unit;
                         });
    if (found == composition_by_composed.end()) {
        return nullptr;
    }
    const composition_pair& pair = composition_pairs[*found];
    return pair.composed == composed && (pair.sets & sets) != 0 ? &pair : nullptr;
}

// What `first` and `second` make in the sets `sets`, or 0.
char16_t composition_of(char16_t first, char16_t second, std::uint8_t sets) {
    const auto found = std::lower_bound(
        composition_pairs.begin(), composition_pairs.end(), std::pair{first, second},
        [](const composition_pair& entry, const std::pair<char16_t, char16_t>& key) {
            return entry.first != key.first ? entry.first < key.first : entry.second < key.second;
        });
    if (found == composition_pairs.end() || found->first != first || found->second != second ||
        (found->sets & sets) == 0) {
        return 0;
    }
    return static_cast<char16_t>(found->composed);
}

// Appends the full decomposition of `u` by the table to `out`. The table
// holds each step of a decomposition, so the first unit appended is the base.
void append_decomposed(char16_t u, std::uint8_t sets, std::vector<char16_t>& out) {
    if (const composition_pair* pair = decomposition_of(u, sets)) {
        append_decomposed(static_cast<char16_t>(pair->first), sets, out);
        out.push_back(static_cast<char16_t>(pair->second));
    } else {
        out.push_back(u);
    }
}

// Composes the run of a starter and its marks in `run` into `run` itself,
// returning the composed run's length.
std::size_t compose_run(std::vector<char16_t>& run, std::uint8_t sets) {
    // The canonical order: marks by class, those of one class as typed.
    std::stable_sort(run.begin() + 1, run.end(), [](char16_t a, char16_t b) {
        return combining_class(a) < combining_class(b);
    });
    char16_t starter = run[0];
    std::size_t kept = 1;
    std::uint8_t last_class = 0;  // of the last mark kept, 0 while none is
    for (std::size_t i = 1; i < run.size(); ++i) {
        const char16_t mark = run[i];
        const std::uint8_t mark_class = combining_class(mark);
        const char16_t composed =
            last_class != 0 && last_class >= mark_class ? 0 : composition_of(starter, mark, sets);
        if (composed != 0) {
            starter = composed;
        } else {
            run[kept++] = mark;
            last_class = mark_class;
        }
    }
    run[0] = starter;
    return kept;
}

std::uint8_t sets_of(text_encoding character_set) {
    switch (character_set) {
        case text_encoding::single_byte:
            return composes_in_single_byte;
        case text_encoding::double_byte:
            return composes_in_double_byte;
        case text_encoding::raw_copy:
            break;
    }
    return 0;
}

}  // namespace

std::size_t compose_units(std::span<char16_t> units, text_encoding character_set) {
    const std::uint8_t sets = sets_of(character_set);
    const std::size_t n = units.size();
    if (sets == 0) {
        return n;
    }
    std::size_t first_mark = 0;
    while (first_mark < n && combining_class(units[first_mark]) == 0) {
        ++first_mark;
    }
    if (first_mark == n) {
        return n;
    }
    // From the starter before the first mark; marks at the very start of the
    // text have no starter and stay as they are.
    std::size_t read = first_mark == 0 ? 0 : first_mark - 1;
    std::size_t written = read;
    std::vector<char16_t> run;
    while (read < n) {
        if (combining_class(units[read]) != 0) {
            units[written++] = units[read++];
            continue;
        }
        std::size_t end = read + 1;
        while (end < n && combining_class(units[end]) != 0) {
            ++end;
        }
        if (end == read + 1) {
            units[written++] = units[read++];
            continue;
        }
        run.clear();
        append_decomposed(units[read], sets, run);
        run.insert(run.end(), units.begin() + static_cast<std::ptrdiff_t>(read + 1),
                   units.begin() + static_cast<std::ptrdiff_t>(end));
        const std::size_t length = compose_run(run, sets);
        if (length <= end - read) {
            std::copy_n(run.begin(), length, units.begin() + static_cast<std::ptrdiff_t>(written));
            written += length;
        } else {
            written = static_cast<std::size_t>(
                std::copy(units.begin() + static_cast<std::ptrdiff_t>(read),
                          units.begin() + static_cast<std::ptrdiff_t>(end),
                          units.begin() + static_cast<std::ptrdiff_t>(written)) -
                units.begin());
        }
        read = end;
    }
    return written;
}

void compose_units(std::u16string& units, text_encoding character_set) {
    units.resize(compose_units(std::span<char16_t>(units.data(), units.size()), character_set));
}

}  // namespace textdump
