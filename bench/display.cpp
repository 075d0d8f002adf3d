// `kestal-bench display`: what the live meter display costs, on a private Xvfb of its own.
//
//   kestal-bench display [FRAMES] [--without-shm]
//
// FRAMES per run, 300 by default; each case is the median of three runs. --without-shm leaves
// MIT-SHM out of the X server, so frames go on screen by plain XPutImage.
//
// For windows of 720 × 700 and 1920 × 1080, stereo and 8 channels, the display is placed on the
// meter area the meters page gives such a window and woken 100 times a second, as the Processor
// wakes it, with the meters' values written before each frame. Three kinds of values: steady
// (a tone), moving (programme: every bar and peak moves a little every frame) and jumping (every
// bar between the ends of its scale every frame, the worst case). One JSON line per case: the
// drawing thread's CPU time per frame, its share of one core at 100 frames/s, and the X
// server's share for putting the frames on screen; and per size the message thread's time for
// drawing the images of a new layout.

#include "bench/Bench.h"
#include "engine/processor/Meter.h"
#include "engine/processor/Processor.h"
#include "engine/settings/Settings.h"
#include "platform/display/XErrorCount.h"
#include "tests/ui/PrivateXServer.h"
#include "ui/meters/DirectDrawMeterBox.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <string>

namespace
{
enum class Values
{
    steady,
    moving,
    jumping,
};

const char* nameOf(Values v)
{
    return v == Values::steady ? "steady" : v == Values::moving ? "moving" : "jumping";
}

double threadSeconds(pthread_t thread)
{
    clockid_t clock;
    timespec ts{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &ts) != 0)
        return 0.0;
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1e-9;
}

// User and system time of a process, from /proc.
double processSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto afterName = line.rfind(')');
    if (afterName == std::string::npos)
        return 0.0;
    std::istringstream fields(line.substr(afterName + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
    {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return (double) (utime + stime) / (double) sysconf(_SC_CLK_TCK);
}

juce::File useScratchHome()
{
    const juce::File home = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                .getNonexistentChildFile("kestal-bench-home-", "", false);
    home.createDirectory();
    ::setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    return home;
}

/** The meters' values for frame `n`: the peaks follow the values by the meters' own rule. */
void writeValues(Processor& processor, Values kind, int n)
{
    for (int m = 0; m < numMeters; ++m)
    {
        float values[kestal::maxChannels];
        for (int c = 0; c < kestal::maxChannels; ++c)
        {
            const double phase = 0.7 * m + 1.3 * c;
            if (kind == Values::steady)
                values[c] = -12.0f - (float) c;
            else if (kind == Values::moving)
                values[c] = (float) (-15.0 + 8.0 * std::sin(0.05 * n + phase) + 2.0 * std::sin(0.9 * n + 2.0 * phase));
            else
                values[c] = (n + c) % 2 == 0 ? -60.0f : 20.0f;
        }
        processor.getMeter(m)->setValues(values, kestal::maxChannels);
        processor.getMeter(m)->setPeak2Values(values, kestal::maxChannels);
    }
}

class Page : public juce::Component
{
public:
    Page() { setOpaque(true); }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff404040)); }
};

struct Cost
{
    double msPerFrame, corePercent, serverPercent;
    int frames;
};

// The Processor's way: write the values, wake the display, and go on with the next block 10 ms
// later, never waiting for the frame. Each frame takes far less than 10 ms, so every wake-up
// gives one frame.
Cost measureOnce(DirectDrawMeterBox& display, Processor& processor, pid_t server, Values kind, int frames)
{
    const auto thread = (pthread_t) display.getThreadId();
    const int framesBefore = display.getFramesDrawn();
    const double threadStart = threadSeconds(thread), serverStart = processSeconds(server);
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < frames; ++n)
    {
        writeValues(processor, kind, n);
        display.wake();
        std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (n + 1)));
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double drawing = threadSeconds(thread) - threadStart;
    const double serving = processSeconds(server) - serverStart;
    const int drawn = display.getFramesDrawn() - framesBefore;
    return {drawing / std::max(1, drawn) * 1000.0, drawing / wall * 100.0, serving / wall * 100.0, drawn};
}

// The median of three runs: the machine's other work comes and goes.
Cost measure(DirectDrawMeterBox& display, Processor& processor, pid_t server, Values kind, int frames)
{
    measureOnce(display, processor, server, kind, 20);
    Cost runs[3];
    for (auto& run : runs)
        run = measureOnce(display, processor, server, kind, frames);
    std::sort(std::begin(runs), std::end(runs), [](const Cost& a, const Cost& b) { return a.corePercent < b.corePercent; });
    return runs[1];
}

int runDisplay(const std::vector<std::string>& args)
{
    int frames = 300;
    std::vector<std::string> serverArguments;
    for (const auto& arg : args)
        if (arg == "--without-shm")
            serverArguments = {"-extension", "MIT-SHM"};
        else
            frames = std::max(50, std::atoi(arg.c_str()));
    PrivateXServer server(1920, 1080, 24, serverArguments);
    if (!server.ok())
    {
        std::fprintf(stderr, "kestal-bench display: Xvfb did not start\n");
        return 1;
    }
    ScopedDisplayVariable displayVariable(server.displayName());
    dropXErrorsOfOtherConnections();
    const juce::File home = useScratchHome();
    {
        juce::ScopedJuceInitialiser_GUI gui;
        Settings settings;
        Processor processor(nullptr, &settings);
        struct Size
        {
            int width, height;
        };
        for (const Size size : {Size{720, 700}, Size{1920, 1080}})
            for (int channels : {2, 8})
            {
                settings.channelCount = channels;
                Page page;
                page.setBounds(0, 0, size.width, size.height);
                page.addToDesktop(0);
                page.setVisible(true);
                DirectDrawMeterBox display(page, &processor, &settings);
                // The meter area the meters page gives a page of this size (its power button is 32 high).
                const int mx = std::max(juce::roundToInt(0.02f * (float) size.width), 30);
                const int my = juce::roundToInt(0.02f * (float) size.height);
                const auto layoutStart = std::chrono::steady_clock::now();
                display.setBounds(page, mx, my, size.width - 3 * mx,
                                  juce::roundToInt(0.99f * (float) (size.height - my - 32 - 10)), 0);
                const double layoutMs =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - layoutStart).count();
                while (display.getWindowId() == 0 || display.getFramesDrawn() == 0)
                {
                    if (display.getProblem().isNotEmpty())
                    {
                        std::fprintf(stderr, "kestal-bench display: %s\n", display.getProblem().toRawUTF8());
                        return 1;
                    }
                    juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
                }
                // What the message thread spends drawing every image of a new layout.
                std::printf("{\"display\": \"%dx%d\", \"channels\": %d, \"layout_ms\": %.1f}\n", size.width,
                            size.height, channels, layoutMs);
                for (Values kind : {Values::steady, Values::moving, Values::jumping})
                {
                    const Cost cost = measure(display, processor, server.processId(), kind, frames);
                    std::printf("{\"display\": \"%dx%d\", \"channels\": %d, \"values\": \"%s\", \"frames\": %d, "
                                "\"ms_per_frame\": %.3f, \"core_percent_at_100_fps\": %.2f, "
                                "\"x_server_core_percent\": %.2f, \"shared_memory\": %s}\n",
                                size.width, size.height, channels, nameOf(kind), cost.frames, cost.msPerFrame,
                                cost.corePercent, cost.serverPercent, display.usesSharedMemory() ? "true" : "false");
                    std::fflush(stdout);
                }
            }
    }
    home.deleteRecursively();
    return 0;
}

const bench::CommandRegistrar displayCommand("display",
                                             "display [FRAMES] [--without-shm]  the live meter display on a private Xvfb: "
                                             "time per frame and share of one core at 100 frames/s",
                                             runDisplay);
} // namespace
