// BW_ASAN: the build runs under AddressSanitizer, which some code and tests allow for
// (its own allocations, deeper stack frames, its reserved address space). GCC and
// Clang say so differently.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define BW_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BW_ASAN 1
#endif
#endif
#ifndef BW_ASAN
#define BW_ASAN 0
#endif
