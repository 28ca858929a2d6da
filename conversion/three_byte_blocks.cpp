/*
 * Chooses the writer for runs of three-byte characters by the active vector path, and holds the
 * portable writer. That one writes each block of eight while still testing it, and moves `out` and
 * `i` on only when all eight units pass. The caller carries on from the unit at `done`.
 */
#include "conversion/three_byte_blocks.h"

#include "conversion/vector_paths.h"

namespace textdump {

namespace {

// Put together from single bytes, so neither alignment nor the host's byte order matters.
std::uint32_t unit_at(const std::uint8_t* units, std::size_t i) {
    return units[2 * i] | std::uint32_t{units[2 * i + 1]} << 8;
}

// Surrogates are refused because a pair of them makes one four-byte character.
bool takes_three_bytes(std::uint32_t u) {
    return u >= 0x800 && (u < 0xD800 || u > 0xDFFF);
}

}  // namespace

char* vector_paths::three_byte_blocks_plain(char* out, const std::uint8_t* units, std::size_t n,
                                            std::size_t& done) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // Written as it is tested: a block that fails leaves bytes past the
        // end of what is kept, inside the room.
        bool all = true;
        char* p = out;
        for (std::size_t j = i; j < i + 8; ++j) {
            const std::uint32_t u = unit_at(units, j);
            all = all && takes_three_bytes(u);
            *p++ = static_cast<char>(0xE0 | (u >> 12));
            *p++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (u & 0x3F));
        }
        if (!all) {
            break;
        }
        out = p;
    }
    // The last few units after a block.
    bool rest = i >= 8 && i < n && i == n / 8 * 8;
    // With n = 20 the blocks end at i = 16, so units 16 to 19 are tested; a block that failed at i
    // = 8 leaves `rest` false. All are tested before one is written, which keeps `done` a multiple
    // of eight or n.
    for (std::size_t j = i; rest && j < n; ++j) {
        rest = takes_three_bytes(unit_at(units, j));
    }
    if (rest) {
        for (; i < n; ++i) {
            const std::uint32_t u = unit_at(units, i);
            *out++ = static_cast<char>(0xE0 | (u >> 12));
            *out++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    done = i;
    return out;
}

char* put_three_byte_blocks(char* out, const std::uint8_t* units, std::size_t n,
                            std::size_t& done) {
    switch (vector_paths::active) {
        case vector_path::avx512:
        case vector_path::avx2:
            return vector_paths::three_byte_blocks_avx2(out, units, n, done);
        case vector_path::plain:
            break;
    }
    return vector_paths::three_byte_blocks_plain(out, units, n, done);
}

}  // namespace textdump
