// The largest data file and the largest texts file this format allows.
//
// An input that cannot be mapped (a pipe, a FIFO, a device) is read whole
// into memory first; one larger than any file of its kind can be is refused
// once that many bytes have come, so that an endless input such as /dev/zero
// fails with a message instead of taking all the memory there is. A mapped
// file costs only the pages read and is never refused for its size.
#pragma once

#include <cstdint>

namespace textdump {

// A data file. Every byte the walk reads lies below
//
//   max over the built-in rows of max(T + 21 * (2^24 + 2) + 38, B + 2 * 2^24)
//
// for a row's table offset T and text base B. The table holds at most
// 2^24 + 1 entries (one for each value of its 24-bit text pointer, and the
// end marker); entry k takes the 21 bytes at T + 21k and its successor's
// pointer ends at T + 21k + 38, so every read of the table lies below
// T + 21 * (2^24 + 2) + 38, which leaves an entry to spare. A text starts at a
// pointer below 2^24 and is at most 2^24 bytes long, so it ends below
// B + 2 * 2^24.
//   row S (T 0x0493E1, B 0):        352,621,617 and  33,554,432
//   row V (T 0x057DD4, B 0x068800): 352,681,508 and  33,982,464
// The largest is 352,681,508 bytes (336.3 MiB); 384 MiB stays clearly above
// it, also for a row whose table lay up to 47 MiB further on.
inline constexpr std::uint64_t largest_data_file = std::uint64_t{384} << 20;

// A texts file. It has at most 2^24 + 1 lines, one for each entry, and each
// line holds 13 characters besides its text: the 10 of `"ID","` before it,
// the closing quote and a line end of at most 2 (CR LF), 2 bytes each in
// UTF-16, so 26 * (2^24 + 1) bytes. The texts are at most 2^24 bytes in all
// (the 24-bit pointers of the new file reach no further), each byte at most
// one UTF-16 unit, and a unit at most 3 bytes in UTF-8 (a surrogate pair
// takes 4 bytes for its 2 units) or 2 in UTF-16, so at most 3 * 2^24 bytes.
// With the byte-order mark (at most 3 bytes):
//   26 * (2^24 + 1) + 3 * 2^24 + 3 = 486,539,293 bytes (464.0 MiB).
// 512 MiB stays clearly above it; it would even with 14 characters a line
// besides the text (520,093,727 bytes).
inline constexpr std::uint64_t largest_texts_file = std::uint64_t{512} << 20;

}  // namespace textdump
