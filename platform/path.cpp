#include "platform/path.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace textdump {

std::string display_name(const native_path& path) {
#ifdef _WIN32
    if (path.empty()) {
        return {};
    }
    const int wide_length = static_cast<int>(path.size());
    const int length =
        WideCharToMultiByte(CP_ACP, 0, path.data(), wide_length, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) {
        WideCharToMultiByte(CP_ACP, 0, path.data(), wide_length, narrow.data(), length, nullptr,
                            nullptr);
    }
    return narrow;
#else
    return path;
#endif
}

std::string last_error_text() {
    return std::strerror(errno);
}

}  // namespace textdump
