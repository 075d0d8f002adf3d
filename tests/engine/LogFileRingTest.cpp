// The ring between the Processor thread and the "logfile" writer, with real threads.
#include "engine/livelog/LogRecordRing.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace
{
    // A record whose every field follows from its number, so a torn or overwritten one shows.
    LogRecord numbered (int n)
    {
        LogRecord r;
        r.time = n;
        r.numChannels = n % 9;
        const float v = float (n);
        r.cbsMax = r.cbsMin = r.cbsAvgPeakMax = r.cbsAvgPeakMin = v;
        r.bs1770Max = r.bs1770Min = r.longTerm = r.lra = v;

        for (int c = 0; c < kestal::maxChannels; ++c)
        {
            r.peak[c] = { v, v };
            r.reconstructedPeak[c] = v;
        }

        return r;
    }

    bool isIntact (const LogRecord& r)
    {
        const auto n = int (r.time);
        const auto expected = numbered (n);
        return std::memcmp (&r, &expected, sizeof (LogRecord)) == 0;
    }
}

TEST (LogFileRing, HoldsFifteenAndRefusesTheSixteenthWithoutTouchingAny)
{
    auto ring = std::make_unique<LogRecordRing>();
    EXPECT_EQ (ring->front(), nullptr);

    for (int n = 0; n < LogRecordRing::size - 1; ++n)
        EXPECT_TRUE (ring->tryPush (numbered (n)));

    EXPECT_FALSE (ring->tryPush (numbered (99)));

    for (int n = 0; n < LogRecordRing::size - 1; ++n)
    {
        ASSERT_NE (ring->front(), nullptr);
        EXPECT_EQ (ring->front()->time, n);
        EXPECT_TRUE (isIntact (*ring->front()));
        ring->popFront();
    }

    EXPECT_EQ (ring->front(), nullptr);
    EXPECT_TRUE (ring->tryPush (numbered (7)));  // wraps round
    EXPECT_EQ (ring->front()->time, 7);
}

// A writer stalled while it holds a record: the producer goes on without waiting, the record
// being read is never overwritten, and only the records beyond the ring are lost.
TEST (LogFileRing, StalledReaderLosesOnlyWhatDoesNotFitAndNeverBlocksTheProducer)
{
    auto ring = std::make_unique<LogRecordRing>();
    constexpr int produced = 200;
    juce::WaitableEvent readerHolds, producerDone;
    std::vector<LogRecord> received;
    int accepted = 0;

    std::thread reader ([&]
    {
        while (ring->front() == nullptr)
            std::this_thread::yield();

        // Stall with the first record in hand, as a writer stuck in a slow disk write would,
        // until the producer has made all its records: it must finish without the reader.
        readerHolds.signal();
        producerDone.wait (-1);

        while (auto* r = ring->front())
        {
            received.push_back (*r);
            ring->popFront();
        }
    });

    std::thread producer ([&]
    {
        accepted += ring->tryPush (numbered (0)) ? 1 : 0;
        readerHolds.wait (-1);

        for (int n = 1; n < produced; ++n)
            accepted += ring->tryPush (numbered (n)) ? 1 : 0;

        producerDone.signal();
    });

    producer.join();
    reader.join();

    ASSERT_EQ (accepted, LogRecordRing::size - 1);
    ASSERT_EQ ((int) received.size(), accepted);

    for (int i = 0; i < accepted; ++i)
    {
        EXPECT_EQ (received[(size_t) i].time, i);  // the oldest are kept, in order
        EXPECT_TRUE (isIntact (received[(size_t) i]));
    }
}

// Both threads flat out: every record arrives whole and in order, none twice.
TEST (LogFileRing, ConcurrentTrafficStaysOrderedAndWhole)
{
    auto ring = std::make_unique<LogRecordRing>();
    constexpr int produced = 20000;
    std::atomic<bool> producing { true };
    int dropped = 0;

    std::thread producer ([&]
    {
        for (int n = 0; n < produced; ++n)
            dropped += ring->tryPush (numbered (n)) ? 0 : 1;

        producing = false;
    });

    int received = 0;
    juce::int64 last = -1;
    bool allIntact = true, ordered = true;

    while (producing || ring->front() != nullptr)
    {
        if (auto* r = ring->front())
        {
            allIntact = allIntact && isIntact (*r);
            ordered = ordered && r->time > last;
            last = r->time;
            ring->popFront();
            ++received;
        }
    }

    producer.join();
    EXPECT_TRUE (allIntact);
    EXPECT_TRUE (ordered);
    EXPECT_EQ (received + dropped, produced);
}
