// TEXTDUMP_UNDER_ASAN is defined when the tests are built with
// AddressSanitizer (g++ and clang tell it in different ways).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define TEXTDUMP_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEXTDUMP_UNDER_ASAN 1
#endif
#endif
