// A display may be deleted as soon as it has left the Processor: leaving waits for a wake-up
// that the Processor thread is still delivering to it, and leaves any other display registered.

#include "engine/TemporaryHome.h"

#include "engine/processor/Processor.h"
#include "engine/settings/Settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
/** Holds the Processor thread inside wake() until released. */
class HeldDisplay : public MeterDisplay
{
public:
    void wake() override
    {
        inside = true;
        while (!released)
            std::this_thread::yield();
        ++wakes;
    }
    std::atomic<bool> inside{false}, released{false};
    std::atomic<int> wakes{0};
};

TEST(DisplayLifetime, LeavingWaitsForTheWakeUpInFlight)
{
    TemporaryHome home;
    MessageThreadScope messages;
    Settings settings;
    Processor processor(nullptr, &settings);
    ASSERT_TRUE(processor.resetFilters());
    const std::vector<float> block(480 * 2, 0.0f);

    HeldDisplay display;
    processor.setMeterDisplay(&display);
    std::thread processing([&] { processor.processBlock(block.data(), 480, 2); });
    while (!display.inside)
        std::this_thread::yield();

    std::atomic<bool> left{false};
    std::thread leaving([&] {
        processor.removeMeterDisplay(&display);
        left = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(left) << "left while the Processor thread was still inside its wake()";
    display.released = true;
    leaving.join();
    processing.join();
    EXPECT_TRUE(left);

    // Leaving again, with another display registered meanwhile, leaves that one in place.
    HeldDisplay other;
    other.released = true;
    processor.setMeterDisplay(&other);
    processor.removeMeterDisplay(&display);
    processor.processBlock(block.data(), 480, 2);
    EXPECT_EQ(other.wakes, 1);
    EXPECT_EQ(display.wakes, 1);
}
} // namespace
