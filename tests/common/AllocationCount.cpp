#include "AllocationCount.h"

#include <cstddef>
#include <cstdlib>

namespace
{
// A thread's allocations are counted while a ThreadAllocations scope of that thread lasts. The
// executable's own thread-local storage needs no allocation to be reached.
thread_local long allocations = 0;
thread_local int scopes = 0;

void counted()
{
    if (scopes > 0)
        ++allocations;
}
} // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                                         void (*freeHook)(const volatile void*));
namespace
{
void onAllocation(const volatile void*, std::size_t) { counted(); }
void onFree(const volatile void*) {}
const bool hooked = __sanitizer_install_malloc_and_free_hooks(onAllocation, onFree) != 0;
} // namespace

bool allocationcount::available()
{
    return hooked;
}
#else
// glibc lets a program replace malloc, free, calloc and realloc together; its own allocator stays
// reachable under these names. Memory from glibc's other allocation functions (memalign and the
// like) is freed here as well, which glibc's free accepts.
extern "C"
{
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* memory, std::size_t size);
void __libc_free(void* memory);

void* malloc(std::size_t size) noexcept
{
    counted();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept
{
    counted();
    return __libc_calloc(count, size);
}

void* realloc(void* memory, std::size_t size) noexcept
{
    counted();
    return __libc_realloc(memory, size);
}

void free(void* memory) noexcept
{
    __libc_free(memory);
}
}

bool allocationcount::available()
{
    return true;
}
#endif

allocationcount::ThreadAllocations::ThreadAllocations() : start(allocations)
{
    ++scopes;
}

allocationcount::ThreadAllocations::~ThreadAllocations()
{
    --scopes;
}

long allocationcount::ThreadAllocations::count() const
{
    return allocations - start;
}
