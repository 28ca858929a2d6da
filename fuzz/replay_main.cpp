// Runs a fuzz target without libFuzzer: every file named, or found in a
// folder named, is fed once to LLVMFuzzerTestOneInput. The target stops the
// process on a broken property; this program fails when it was given no file
// at all, so that an empty or misplaced corpus cannot pass unnoticed.
//
//   fuzz_TARGET_replay FILE_OR_FOLDER...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const fs::path named(argv[i]);
        if (fs::is_directory(named)) {
            for (const fs::directory_entry& entry : fs::directory_iterator(named)) {
                if (entry.is_regular_file()) {
                    files.push_back(entry.path());
                }
            }
        } else {
            files.push_back(named);
        }
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::ifstream stream(file, std::ios::binary);
        if (!stream) {
            std::fprintf(stderr, "cannot read %s\n", file.string().c_str());
            return 1;
        }
        const std::vector<std::uint8_t> input((std::istreambuf_iterator<char>(stream)),
                                              std::istreambuf_iterator<char>());
        std::fprintf(stderr, "%s\n", file.string().c_str());
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("%lu inputs replayed\n", static_cast<unsigned long>(files.size()));
    return files.empty() ? 1 : 0;
}
