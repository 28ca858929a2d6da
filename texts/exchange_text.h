// Texts between their UTF-16 units and the UTF-8 that the exchange formats
// hold them in.
//
// A character that a format cannot hold is written as "<U+XXXX>", its unit
// in four upper-case hexadecimal digits: in both formats an unpaired
// surrogate (UTF-8 has no form for one), and in PO the control characters
// U+0004 (gettext's context separator, refused in any string), U+0007,
// U+0008, U+000B, U+000C and U+000D (whose C escapes some PO libraries do
// not read back). A '<' that starts what would read as such a form is
// itself written "<U+003C>". Reading takes "<U+XXXX>" back as the unit for
// exactly these units, and leaves any other text as it stands.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "conversion/utf8.h"
#include "texts/exchange_entry.h"
#include "texts/text_entry.h"

namespace textdump {

// Bytes written in pieces: room is given ahead and only what is used
// counts, so that no piece costs a zero fill or a check of its own. The
// bytes are kept in the buffer's own memory, or written straight into a
// target's (an output file's buffer) as they come.
class write_buffer {
  public:
    // Memory that the bytes are written into in place.
    class target {
      public:
        // Keeps what was written up to `used_end` in the last room given
        // (nothing before the first), and gives room for at least `n` more
        // bytes, up to `room_end`.
        virtual char* next_room(char* used_end, std::size_t n, char*& room_end) = 0;

      protected:
        ~target() = default;
    };

    write_buffer() : cur_(data_.data()), end_(cur_) {}
    explicit write_buffer(target& into) : target_(&into) {
        cur_ = target_->next_room(nullptr, 0, end_);
    }
    write_buffer(const write_buffer&) = delete;
    write_buffer& operator=(const write_buffer&) = delete;

    // Room for `n` more bytes at the end; `commit` then keeps those up to
    // `end`.
    char* room(std::size_t n) {
        if (n > static_cast<std::size_t>(end_ - cur_)) {
            grow(n);
        }
        return cur_;
    }
    void commit(const char* end) { cur_ = const_cast<char*>(end); }
    void append(const char* bytes, std::size_t n) {
        std::memcpy(room(n), bytes, n);
        cur_ += n;
    }
    void append(std::string_view text) { append(text.data(), text.size()); }
    void push(char c) {
        *room(1) = c;
        ++cur_;
    }
    // Hands what was written to the target; for a buffer with one.
    void finish() {
        if (target_ != nullptr) {
            cur_ = target_->next_room(cur_, 0, end_);
        }
    }
    // What was written, for a buffer of its own memory.
    std::string_view view() const { return {data_.data(), size()}; }
    std::size_t size() const { return static_cast<std::size_t>(cur_ - data_.data()); }
    void clear() { cur_ = data_.data(); }

  private:
    void grow(std::size_t n) {
        if (target_ != nullptr) {
            cur_ = target_->next_room(cur_, n, end_);
            return;
        }
        const std::size_t used = size();
        data_.resize(std::max(2 * data_.size(), used + n + 4096));
        cur_ = data_.data() + used;
        end_ = data_.data() + data_.size();
    }

    std::string data_;
    target* target_ = nullptr;
    char* cur_ = nullptr;
    char* end_ = nullptr;
};

}  // namespace textdump

namespace textdump::exchange_text {

// The decimal digits of `n` at `out`, which has room for 20 bytes, most
// significant first. Returns the end of what was written.
inline char* put_decimal(char* out, std::uint64_t n) {
    char digits[20];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = digits[count - 1 - i];
    }
    return out + count;
}

// An entry's index as the formats write it, in decimal digits: made from a
// number, or stepped on to the next one, which for the indexes of a table
// written in order costs about one digit's change instead of a division
// for every two digits.
class index_digits {
  public:
    explicit index_digits(std::size_t n)
        : size_(static_cast<std::size_t>(put_decimal(digits_.data(), n) - digits_.data())) {}

    // One more.
    void step() {
        std::size_t i = size_;
        while (i > 0 && digits_[i - 1] == '9') {
            digits_[--i] = '0';
        }
        if (i > 0) {
            ++digits_[i - 1];
            return;
        }
        std::memmove(digits_.data() + 1, digits_.data(), size_);
        digits_[0] = '1';
        ++size_;
    }

    // Writes the digits at `out`, which has room for 24 bytes: all of them
    // stored, as many kept as there are digits.
    char* put(char* out) const {
        std::memcpy(out, digits_.data(), digits_.size());
        return out + size_;
    }

    std::string_view text() const { return {digits_.data(), size_}; }

  private:
    std::array<char, 24> digits_{};
    std::size_t size_ = 0;
};

// A count's decimal digits at `out`, which has room for 10 bytes, written a
// byte at a time: digits formed apart and then stored whole would be read
// back before their pieces have landed, which stalls the processor each
// time. Returns the end of what was written.
inline char* put_count(char* out, std::uint32_t n) {
    if (n < 10) {
        out[0] = static_cast<char>('0' + n);
        return out + 1;
    }
    if (n < 100) {
        out[0] = static_cast<char>('0' + n / 10);
        out[1] = static_cast<char>('0' + n % 10);
        return out + 2;
    }
    if (n < 1000) {
        out[0] = static_cast<char>('0' + n / 100);
        out[1] = static_cast<char>('0' + n / 10 % 10);
        out[2] = static_cast<char>('0' + n % 10);
        return out + 3;
    }
    return put_decimal(out, n);
}

constexpr bool is_surrogate(char32_t u) {
    return u >= 0xD800 && u <= 0xDFFF;
}
constexpr bool is_high_surrogate(char32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
constexpr bool is_low_surrogate(char32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Whether `format` writes the unit `u` in the notation where it stands
// alone (a surrogate: not as half of a pair).
constexpr bool written_as_notation(char16_t u, texts_format format) {
    if (is_surrogate(u)) {
        return true;
    }
    return format == texts_format::po &&
           (u == 0x04 || u == 0x07 || u == 0x08 || u == 0x0B || u == 0x0C || u == 0x0D);
}

// Whether "<U+XXXX>" is read as the unit `u`.
constexpr bool read_as_notation(char32_t u) {
    return is_surrogate(u) || u == 0x04 || u == 0x07 || u == 0x08 || u == 0x0B || u == 0x0C ||
           u == 0x0D || u == '<';
}

// The length of the notation.
inline constexpr std::size_t notation_size = 8;

// The unit that the notation at the start of `text` stands for, or -1 when
// `text` does not start with one.
int notation_at(std::u16string_view text);
int notation_at(std::string_view text);

// Writes the notation for `u` at `out`: notation_size bytes.
char* put_notation(char* out, char16_t u);

// Writes the character at unit `i` of `units` at `out` as UTF-8, or in the
// notation when `format` needs it: at most 8 bytes. Moves `i` past a
// surrogate pair's first unit. Returns the end of what was written.
inline char* put_character(char* out, std::u16string_view units, std::size_t& i,
                           texts_format format) {
    const char16_t u = units[i];
    if (u < 0x80) {
        if ((u == '<' && notation_at(units.substr(i)) >= 0) ||
            (u < 0x20 && written_as_notation(u, format))) {
            return put_notation(out, u);
        }
        *out = static_cast<char>(u);
        return out + 1;
    }
    if (u < 0x800) {
        out[0] = static_cast<char>(0xC0 | (u >> 6));
        out[1] = static_cast<char>(0x80 | (u & 0x3F));
        return out + 2;
    }
    if (!is_surrogate(u)) {
        out[0] = static_cast<char>(0xE0 | (u >> 12));
        out[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (u & 0x3F));
        return out + 3;
    }
    if (is_high_surrogate(u) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
        const char32_t c = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
        out[0] = static_cast<char>(0xF0 | (c >> 18));
        out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[3] = static_cast<char>(0x80 | (c & 0x3F));
        ++i;
        return out + 4;
    }
    return put_notation(out, u);
}

// Writes units [from, to) of `units` at `out` as the inside of a string of
// `format`: in PO with C escapes for '\\', '"', the line feed and the tab,
// in CSV with quotes doubled; every other character as put_character has
// it. `out` has room for 8 bytes a unit and 4 more. Returns the end of what
// was written.
char* put_characters(char* out, std::u16string_view units, std::size_t from, std::size_t to,
                     texts_format format);

// The same for a whole PO string written on one line: null, with what was
// written left over, when `units` hold a line feed before their last unit.
char* put_po_line(char* out, std::u16string_view units);

// ---- Straight from a row's bytes ----------------------------------------
// The export's common text goes from the data file's bytes to the string's
// UTF-8 with no units between. These write what put_po_line (in PO) or
// put_characters (in CSV) write for the text's units, and return null,
// with what was written left over, where a character needs more than its
// form: a line feed in PO, '<', a character written in the notation, and
// (as a byte) one with no unit of its own.

// What each of the 256 bytes is written as in a string on one line of a
// format, for a character set that gives every byte one unit of its own:
// the form of the unit `units[b]` the set gives byte b, or 0 for a byte the
// writer leaves to the units (`units[b]` 0 for one with no unit alone).
using byte_forms = std::array<std::uint32_t, 256>;
byte_forms forms_of_bytes(const std::array<char16_t, 256>& units, texts_format format);

// Writes the `n` bytes at `bytes` through `forms`: at most 3 bytes each and
// 4 more. Null when one of them has form 0.
char* put_bytes(char* out, const std::uint8_t* bytes, std::size_t n, const byte_forms& forms);

// What the units below 0x800 are written as in a string on one line of a
// format; the units above it are written on their own.
using low_unit_forms = std::array<std::uint32_t, 0x800>;
low_unit_forms forms_of_low_units(texts_format format);

// Writes the `n` bytes at `bytes`, taken two by two as units low byte first
// (an odd last byte a unit of its own), as UTF-8: at most 3 bytes a unit and
// 4 more. Null at a unit below 0x800 with form 0 and at a lone surrogate.
char* put_utf16le(char* out, const std::uint8_t* bytes, std::size_t n, const low_unit_forms& forms);

// One character as UTF-8 (conversion/utf8.h).
using textdump::append_utf8;

// Appends `units` as UTF-8, every unit the notation needs in `format` as
// the notation, and every other unit as it is, with no escapes of any
// format.
void append_text(std::string& out, std::u16string_view units, texts_format format);
// The same written at `out`, which has room for 8 bytes a unit; returns the
// end of what was written.
char* put_text(char* out, std::u16string_view units, texts_format format);

// The units of `text`, UTF-8 that a reader has checked, with the notation
// read back; appended to `units`.
void append_units(std::u16string& units, std::string_view text);

// The units of the `n` bytes at `p`, UTF-8 that a reader has checked, with
// the notation read back, written to `out`, which has room for
// utf16_room(n) units (conversion/utf8_decode.h); returns how many.
// `readable` bytes (at least n) may be read at `p`.
std::size_t decode_units(const std::uint8_t* p, std::size_t n, std::size_t readable, char16_t* out);

// The offset of the first bytes of `text` that are not UTF-8 (RFC 3629: no
// overlong forms, no surrogates, nothing past U+10FFFF), or text.size().
std::size_t first_not_utf8(std::string_view text);
// The same, a piece at a time, telling `passed` (if given) as each piece is
// done; `offset` is where `text` lies in the bytes `passed` counts in.
std::size_t first_not_utf8(std::string_view text, bytes_passed* passed, std::size_t offset);

// The offset of the first of the bytes `a`, `b` and `c` in [at, n) of `p`,
// or n: where a field or string of the readers stops, sixteen bytes a look.
inline std::size_t find_first_of(const std::uint8_t* p, std::size_t at, std::size_t n, char a,
                                 char b, char c) {
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a);
    const __m128i vb = _mm_set1_epi8(b);
    const __m128i vc = _mm_set1_epi8(c);
    for (; at + 16 <= n; at += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        const int mask = _mm_movemask_epi8(_mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)), _mm_cmpeq_epi8(v, vc)));
        if (mask != 0) {
            return at + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
        }
    }
#endif
    for (; at < n; ++at) {
        const auto byte = static_cast<char>(p[at]);
        if (byte == a || byte == b || byte == c) {
            return at;
        }
    }
    return n;
}

// The number of characters (code points) in UTF-8 `text`.
std::size_t characters_in(std::string_view text);

// The line and column (from 1, in characters) of byte `offset` of a file's
// `bytes`, counted on from byte `first`, which lies on line `line`.
std::pair<std::size_t, std::size_t> position_in(std::span<const std::uint8_t> bytes,
                                                std::size_t line, std::size_t first,
                                                std::size_t offset);

}  // namespace textdump::exchange_text
