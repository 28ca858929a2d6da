#include "conversion/vector_paths.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace textdump {

const char* vector_path_name(vector_path path) {
    switch (path) {
        case vector_path::avx2:
            return "avx2";
        case vector_path::avx512:
            return "avx512";
        case vector_path::plain:
            break;
    }
    return "plain";
}

bool vector_path_supported(vector_path path) {
#if defined(__x86_64__)
    // The start-up choice may run in a static initialiser, before the C
    // library has asked the processor.
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                      __builtin_cpu_supports("bmi2");
    switch (path) {
        case vector_path::plain:
            return true;
        case vector_path::avx2:
            return avx2;
        case vector_path::avx512:
            // The processor reports these only where the operating system
            // keeps the 512-bit registers.
            return avx2 && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("avx512f") &&
                   __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
                   __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2");
    }
    return false;
#else
    return path == vector_path::plain;
#endif
}

namespace {

// The widest path the processor supports, or the one TEXTDUMP_VECTOR_PATH
// names if the processor supports that.
vector_path chosen_at_start_up() {
    vector_path best = vector_path::plain;
    for (const vector_path path : all_vector_paths) {
        if (vector_path_supported(path)) {
            best = path;
        }
    }
    if (const char* wanted = std::getenv("TEXTDUMP_VECTOR_PATH")) {
        for (const vector_path path : all_vector_paths) {
            if (std::strcmp(wanted, vector_path_name(path)) == 0 && vector_path_supported(path)) {
                return path;
            }
        }
    }
    return best;
}

}  // namespace

std::array<std::uint16_t, double_byte_table_size + 2> vector_paths::double_byte_cells = [] {
    std::array<std::uint16_t, double_byte_table_size + 2> cells{};
    if (vector_path_supported(vector_path::avx512)) {
        std::copy(double_byte_table.begin(), double_byte_table.end(), cells.begin());
    }
    return cells;
}();

// The plain path from the start, as a constant: a conversion in a static
// initialiser that runs before the choice below takes the plain path, which
// gives the same units.
vector_path vector_paths::active = vector_path::plain;

namespace {

// The choice, made after the table above is filled.
[[maybe_unused]] const bool active_chosen = [] {
    vector_paths::active = chosen_at_start_up();
    return true;
}();

}  // namespace

vector_path active_vector_path() {
    return vector_paths::active;
}

bool force_vector_path(vector_path path) {
    if (!vector_path_supported(path)) {
        return false;
    }
    vector_paths::active = path;
    return true;
}

}  // namespace textdump
