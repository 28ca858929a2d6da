// The C library's iconv(3), as the yardstick the converters are measured
// against: the same bytes, converted in the same process.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <iconv.h>

namespace textdump::bench {

class iconv_converter {
  public:
    // Converts from `from` to `to`; throws std::runtime_error if the C
    // library lacks either.
    iconv_converter(const char* from, const char* to) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) {
            throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " +
                                     to);
        }
    }
    iconv_converter(const iconv_converter&) = delete;
    iconv_converter& operator=(const iconv_converter&) = delete;
    ~iconv_converter() { iconv_close(cd_); }

    // Converts `count` bytes into `out`, which holds `capacity` bytes.
    // Returns the number of bytes written, or -1 if iconv stopped before the
    // end of the input (a byte it does not accept, or `out` too small).
    long convert(const std::uint8_t* in, std::size_t count, std::uint8_t* out,
                 std::size_t capacity) {
        char* in_at = reinterpret_cast<char*>(const_cast<std::uint8_t*>(in));
        char* out_at = reinterpret_cast<char*>(out);
        std::size_t in_left = count;
        std::size_t out_left = capacity;
        if (iconv(cd_, &in_at, &in_left, &out_at, &out_left) == static_cast<std::size_t>(-1) ||
            in_left != 0) {
            return -1;
        }
        return static_cast<long>(capacity - out_left);
    }

  private:
    iconv_t cd_;
};

}  // namespace textdump::bench
