// Whether the tests are built under AddressSanitizer, for the few tests that cannot run under it
// (address-space limits, fork of a threaded process).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define QPX_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QPX_UNDER_ASAN 1
#endif
#endif
