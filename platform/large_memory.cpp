#include "platform/large_memory.h"

#include <new>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace textdump {

namespace {

#ifdef __linux__
constexpr std::size_t huge_page = std::size_t{2} << 20;
#endif

}  // namespace

large_memory::large_memory(std::size_t size) : size_(size) {
    if (size == 0) {
        return;
    }
#ifdef __linux__
    // Mapped a huge page larger, so that the buffer can start on a huge
    // page's boundary; the pages it does not use are never touched.
    if (size >= huge_page) {
        const std::size_t mapped = size + huge_page;
        void* space =
            mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (space != MAP_FAILED) {
            const auto start = reinterpret_cast<std::uintptr_t>(space);
            const std::uintptr_t aligned = (start + huge_page - 1) & ~(huge_page - 1);
            data_ = reinterpret_cast<std::uint8_t*>(aligned);
            // A hint only: a system without huge pages gives small ones.
            madvise(data_, size, MADV_HUGEPAGE);
            mapping_ = space;
            mapped_size_ = mapped;
            return;
        }
    }
#endif
    data_ = new std::uint8_t[size];
}

large_memory::large_memory(large_memory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mapped_size_(std::exchange(other.mapped_size_, 0)) {}

large_memory& large_memory::operator=(large_memory&& other) noexcept {
    if (this != &other) {
        free();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapping_ = std::exchange(other.mapping_, nullptr);
        mapped_size_ = std::exchange(other.mapped_size_, 0);
    }
    return *this;
}

large_memory::~large_memory() {
    free();
}

void large_memory::free() {
#ifdef __linux__
    if (mapping_ != nullptr) {
        munmap(mapping_, mapped_size_);
    } else {
        delete[] data_;
    }
#else
    delete[] data_;
#endif
    data_ = nullptr;
    size_ = 0;
    mapping_ = nullptr;
    mapped_size_ = 0;
}

}  // namespace textdump
