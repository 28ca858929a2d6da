// Memory for a large buffer that is written once, mostly front to back: on
// Linux it is taken from the system in pages of 2 MiB where the system gives
// them (transparent huge pages), each of which costs one fault on its first
// write where 4 KiB pages cost 512; elsewhere it comes from the heap. Either
// way memory is only taken as it is first written, and its bytes are never
// filled before that.
#pragma once

#include <cstddef>
#include <cstdint>

namespace textdump {

class large_memory {
  public:
    large_memory() = default;
    // `size` bytes, of unknown value. Throws std::bad_alloc when there is
    // no room for them.
    explicit large_memory(std::size_t size);
    large_memory(large_memory&& other) noexcept;
    large_memory& operator=(large_memory&& other) noexcept;
    large_memory(const large_memory&) = delete;
    large_memory& operator=(const large_memory&) = delete;
    ~large_memory();

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    void free();

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    void* mapping_ = nullptr;  // what the system gave, when it was mapped
    std::size_t mapped_size_ = 0;
};

}  // namespace textdump
