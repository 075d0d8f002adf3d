#pragma once

#include "engine/livelog/LogRecord.h"

#include <atomic>
#include <cstdint>

// The hand-off between the Processor thread (the only producer) and the "logfile" writer (the
// only consumer). Lock-free; equal indices mean empty, so at most size - 1 records wait.
// A full ring refuses the new record instead of overwriting one the writer may be reading:
// the producer never waits and no record is ever changed under the reader.
class LogRecordRing
{
public:
    static constexpr int32_t size = 16;

    // Producer. Copies the record into the next slot and publishes it; false when full.
    bool tryPush (const LogRecord& record) noexcept
    {
        const auto write = writeIndex.load (std::memory_order_relaxed);
        const auto next = (write + 1) % size;

        // Acquire pairs with popFront: the reader is done with the slot before we reuse it.
        if (next == readIndex.load (std::memory_order_acquire))
            return false;

        slots[write] = record;
        writeIndex.store (next, std::memory_order_release);
        return true;
    }

    // Consumer. The oldest waiting record, left in place until popFront; null when empty.
    const LogRecord* front() const noexcept
    {
        const auto read = readIndex.load (std::memory_order_relaxed);

        if (read == writeIndex.load (std::memory_order_acquire))
            return nullptr;

        return &slots[read];
    }

    // Consumer. Gives the slot of front() back to the producer.
    void popFront() noexcept
    {
        const auto read = readIndex.load (std::memory_order_relaxed);
        readIndex.store ((read + 1) % size, std::memory_order_release);
    }

    // Only while neither thread uses the ring.
    void clear() noexcept
    {
        readIndex.store (0, std::memory_order_relaxed);
        writeIndex.store (0, std::memory_order_relaxed);
    }

private:
    LogRecord slots[size] {};
    std::atomic<int32_t> readIndex { 0 };
    std::atomic<int32_t> writeIndex { 0 };
};
