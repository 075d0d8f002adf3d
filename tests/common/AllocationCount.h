#pragma once
// Counts the heap allocations the calling thread makes while a scope lasts: malloc, calloc,
// realloc and everything built on them (operator new, C libraries' own buffers). Under a
// sanitizer its allocator reports them; otherwise the runner replaces glibc's malloc with
// counting forwarders (AllocationCount.cpp, linked into the runners that use this).

namespace allocationcount
{
/** True when this build can count allocations. */
bool available();

/** Allocations on this thread since the scope began. */
class ThreadAllocations
{
public:
    ThreadAllocations();
    ~ThreadAllocations();
    ThreadAllocations(const ThreadAllocations&) = delete;
    ThreadAllocations& operator=(const ThreadAllocations&) = delete;

    long count() const;

private:
    long start;
};
} // namespace allocationcount
