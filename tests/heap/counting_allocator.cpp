// Counting replacements of the global allocation functions. Every form of
// operator new and delete is replaced and served by malloc and free. The C
// allocation functions are counted too, so that a malloc or strdup in the
// product would show: without AddressSanitizer by replacing them (forwarding to
// the C library's own allocator), with it through the sanitizer's allocation
// hook, since the sanitizer's allocator must stay the one that serves them.
#include "tests/heap/counting_allocator.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "sim/harness_scope.h"

namespace {

std::atomic<bool> g_measuring{false};
heapcount::Counts g_counts;
// Set while operator new gets its memory from malloc, so that one allocation
// counts once.
thread_local bool t_insideNew = false;

void NoteNew() {
    if (!g_measuring.load(std::memory_order_relaxed))
        return;
    if (harness::InStandIn()) {
        ++g_counts.standIn;
    } else {
        ++g_counts.productNew;
    }
}

// Reached from the malloc family or the sanitizer hook. A plain malloc(24) followed by a strdup
// adds 2 to productMalloc, while new int adds nothing here because t_insideNew is set.
void NoteMalloc() {
    if (!g_measuring.load(std::memory_order_relaxed) || t_insideNew)
        return;
    if (harness::InStandIn()) {
        ++g_counts.standIn;
    } else {
        ++g_counts.productMalloc;
    }
}

// Returns null on failure and leaves it to the caller whether to throw. The call is noted before
// the attempt, so a failed allocation counts too.
void* CountedNew(std::size_t size, std::size_t alignment) {
    NoteNew();
    t_insideNew = true;
    void* p = nullptr;
    // operator new must return a non-null pointer even for size 0, whereas malloc(0) may return
    // null, which NewOrThrow would take for a failure.
    if (size == 0)
        size = 1;
    // The forms without an alignment pass 0 and so take malloc. Only a stricter request than
    // malloc guarantees, such as 64, goes to posix_memalign.
    if (alignment <= alignof(std::max_align_t)) {
        p = std::malloc(size);
    } else if (posix_memalign(&p, alignment, size) != 0) {
        p = nullptr;
    }
    t_insideNew = false;
    return p;
}

// CountedNew has cleared t_insideNew by the time this throws, so later malloc calls on the thread
// are counted again.
void* NewOrThrow(std::size_t size, std::size_t alignment) {
    void* p = CountedNew(size, alignment);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

}  // namespace

namespace heapcount {

void Begin() {
    // Zeroed before measuring starts, so that no counted call is wiped.
    g_counts = Counts();
    g_measuring = true;
}

Counts End() {
    g_measuring = false;
    return g_counts;
}

}  // namespace heapcount

void* operator new(std::size_t size) {
    return NewOrThrow(size, 0);
}
void* operator new[](std::size_t size) {
    return NewOrThrow(size, 0);
}
// The nothrow forms call CountedNew directly: an exception from NewOrThrow would end the program
// at noexcept.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return CountedNew(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return CountedNew(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return NewOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return NewOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return CountedNew(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return CountedNew(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
// Memory from posix_memalign is released with free like any other, so the aligned forms need
// neither the alignment nor the size.
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}

#if defined(__SANITIZE_ADDRESS__)

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*,
                                                                          std::size_t),
                                                         void (*onFree)(const volatile void*));

namespace {
void OnSanitizerMalloc(const volatile void*, std::size_t) {
    NoteMalloc();
}
void OnSanitizerFree(const volatile void*) {}
// The initializer exists for its side effect: it registers the hooks during static initialization,
// before a test can begin a span.
const int g_hooksInstalled =
    __sanitizer_install_malloc_and_free_hooks(OnSanitizerMalloc, OnSanitizerFree);
}  // namespace

#else

extern "C" {
// The C library's own entry points. Calling malloc from the replacement below would call itself
// without end.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void __libc_free(void* p);
void* __libc_memalign(std::size_t alignment, std::size_t size);

void* malloc(std::size_t size) noexcept {
    NoteMalloc();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
    NoteMalloc();
    return __libc_calloc(count, size);
}
// Each call counts once, whether the block grows, shrinks or stays in place.
void* realloc(void* p, std::size_t size) noexcept {
    NoteMalloc();
    return __libc_realloc(p, size);
}
void free(void* p) noexcept {
    __libc_free(p);
}
void* memalign(std::size_t alignment, std::size_t size) noexcept {
    NoteMalloc();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    NoteMalloc();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
    // Alignment 24 fails because 24 & 23 is 16; 32 passes because 32 & 31 is 0. The size
    // comparison also rejects 0, which the bit test alone would let through. A rejected call is
    // not counted.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    NoteMalloc();
    void* p = __libc_memalign(alignment, size);
    // Errors are returned rather than left in errno for the caller to read, and *out is written
    // only on success.
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}
}

#endif
