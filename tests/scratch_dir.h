// A fresh folder for each test that works with real files, removed after it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "tests/byte_assert.h"

namespace textdump::testing {

// A file that cannot be opened reads as empty bytes, so a test that must tell a missing file from
// an empty one has to check that it exists.
inline bytes read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, const bytes& contents) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(contents.data()),
               static_cast<std::streamsize>(contents.size()));
}

class scratch_dir_test : public ::testing::Test {
  protected:
    void SetUp() override {
        // Two random numbers go into the name so that tests running at the same time in several
        // processes get separate folders.
        std::random_device seed;
        dir_ = std::filesystem::temp_directory_path() /
               ("textdump-test-" + std::to_string(seed()) + "-" + std::to_string(seed()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        // A test may have taken the owner's write permission from the folder, and its entries
        // could then not be removed. Errors go to `ignored`, so a failed cleanup throws nothing.
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(dir_, ignored);
    }

    std::filesystem::path path(const std::string& name) const { return dir_ / name; }

    std::filesystem::path dir_;
};

}  // namespace textdump::testing
