// replace_copy IN OUT: writes IN's bytes to OUT as textinsert writes its new
// file (a temporary file beside OUT, 1 MiB at a time, flushed to the disk,
// renamed over OUT, the folder flushed), and nothing else: no texts read, no
// text encoded, no check. Its time is the least that any run replacing a file
// of that size safely can take on this disk, the yardstick below textinsert's
// own figures in bench/run_insert.sh.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/input_file.h"
#include "platform/replacement_file.h"

int main(int argc, char** argv) {
    using namespace textdump;
    if (argc != 3) {
        std::fprintf(stderr, "usage: replace_copy IN OUT\n");
        return 2;
    }
    std::string error;
    const std::optional<input_file> in =
        input_file::open(argv[1], error, std::uint64_t{1} << 32, "an input file");
    if (!in) {
        std::fprintf(stderr, "replace_copy: cannot open '%s': %s\n", argv[1], error.c_str());
        return 1;
    }
    std::optional<replacement_file> out = replacement_file::create(argv[2], error);
    if (!out) {
        std::fprintf(stderr, "replace_copy: cannot create '%s': %s\n", argv[2], error.c_str());
        return 1;
    }
    constexpr std::uint64_t step = std::uint64_t{1} << 20;
    for (std::uint64_t at = 0; at < in->size(); at += step) {
        const auto count = static_cast<std::size_t>(std::min(step, in->size() - at));
        if (!out->write(in->bytes_at(at, count), count, error)) {
            std::fprintf(stderr, "replace_copy: cannot write '%s': %s\n", argv[2], error.c_str());
            return 1;
        }
    }
    out->start_flush();
    if (!out->commit(error)) {
        std::fprintf(stderr, "replace_copy: cannot replace '%s': %s\n", argv[2], error.c_str());
        return 1;
    }
    return 0;
}
