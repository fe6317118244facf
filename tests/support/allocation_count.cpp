// The allocation counter: the allocator's functions replaced (glibc calls them for its own allocations
// too), or AddressSanitizer's hooks.
#include "allocation_count.h"

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>

#include "sanitizers.h"

#if defined(QPX_UNDER_ASAN)
// The sanitizer runtime's allocator hooks (the compiler does not always ship their header).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace qpx::test {
namespace {

std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

void note_held(int64_t bytes) {
    const int64_t live = g_live.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    int64_t peak = g_peak.load(std::memory_order_relaxed);
    while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
}

void note_released(int64_t bytes) {
    g_live.fetch_sub(bytes, std::memory_order_relaxed);
}

}  // namespace

int64_t held_bytes() {
    return g_live.load();
}

void reset_peak() {
    g_peak.store(g_live.load());
}

int64_t peak_bytes() {
    return g_peak.load();
}

}  // namespace qpx::test

#if defined(QPX_UNDER_ASAN)

namespace {

void on_malloc(const volatile void*, size_t size) {
    qpx::test::note_held(int64_t(size));
}

void on_free(const volatile void* p) {
    if (p != nullptr) qpx::test::note_released(int64_t(__sanitizer_get_allocated_size(p)));
}

// Installed before main: the hooks count from the first allocation of the tests on.
[[gnu::constructor]] void install_hooks() {
    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
}

}  // namespace

#else

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

void* counted(void* p) {
    if (p != nullptr) qpx::test::note_held(int64_t(malloc_usable_size(p)));
    return p;
}

void uncount(void* p) {
    if (p != nullptr) qpx::test::note_released(int64_t(malloc_usable_size(p)));
}

}  // namespace

extern "C" {

void* malloc(size_t n) noexcept {
    return counted(__libc_malloc(n));
}

void* calloc(size_t n, size_t size) noexcept {
    return counted(__libc_calloc(n, size));
}

void* realloc(void* p, size_t n) noexcept {
    // A block that moves is held twice while it is copied; one that grows or shrinks in place, once.
    const int64_t old = p != nullptr ? int64_t(malloc_usable_size(p)) : 0;
    void* q = __libc_realloc(p, n);
    if (q == nullptr && n != 0) return nullptr;  // the old block stays as it was
    if (q == p) {
        qpx::test::note_released(old);
        return counted(q);
    }
    counted(q);
    qpx::test::note_released(old);
    return q;
}

void free(void* p) noexcept {
    uncount(p);
    __libc_free(p);
}

void* memalign(size_t align, size_t n) noexcept {
    return counted(__libc_memalign(align, n));
}

void* aligned_alloc(size_t align, size_t n) noexcept {
    return counted(__libc_memalign(align, n));
}

int posix_memalign(void** out, size_t align, size_t n) noexcept {
    if (align < sizeof(void*) || (align & (align - 1)) != 0) return 22;  // EINVAL
    void* p = __libc_memalign(align, n);
    if (p == nullptr) return 12;  // ENOMEM
    *out = counted(p);
    return 0;
}

void* valloc(size_t n) noexcept {
    return counted(__libc_memalign(4096, n));
}

void* pvalloc(size_t n) noexcept {
    return counted(__libc_memalign(4096, (n + 4095) / 4096 * 4096));
}

}  // extern "C"

#endif
