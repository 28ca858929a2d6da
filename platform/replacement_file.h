// A file that takes the place of another only once it is complete: it is
// written under a temporary name in the folder of the file it replaces, then
// renamed over that file in one step. Until then the file it replaces is
// untouched, and a replacement that is given up, or never finished, is
// removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/path.h"

namespace textdump {

class replacement_file {
  public:
    // Creates the temporary file beside `target`. Fails, setting `error` to
    // the reason, when that folder cannot take a new file or when `target`
    // is a folder, or (POSIX) a device, pipe or socket, which a rename would
    // replace rather than write.
    static std::optional<replacement_file> create(const native_path& target, std::string& error);

    replacement_file(replacement_file&& other) noexcept;
    replacement_file& operator=(replacement_file&&) = delete;
    replacement_file(const replacement_file&) = delete;
    // Removes the temporary file unless `commit` succeeded.
    ~replacement_file();

    // Writes all `count` bytes at `bytes`. False, with `error` set, on
    // failure.
    bool write(const std::uint8_t* bytes, std::size_t count, std::string& error);

    // Closes the temporary file and renames it over the target, which then
    // holds exactly what was written. False, with `error` set, on failure;
    // the target is then as it was.
    bool commit(std::string& error);

    const native_path& temporary_path() const { return temporary_; }

  private:
    replacement_file() = default;
    void give_up();

    native_path target_;
    native_path temporary_;
    int fd_ = -1;
    bool done_ = false;
};

}  // namespace textdump
