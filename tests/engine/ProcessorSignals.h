#pragma once
// Test audio for the Processor: continuous multichannel sines handed out block by block, both
// interleaved (for the pass) and as separate channels (for a device callback), and the fixture
// that builds a stopped Processor around a private settings store.

#include "ProcessorDoubles.h"
#include "TemporaryHome.h"

#include "engine/processor/Meter.h"
#include "engine/processor/Processor.h"
#include "engine/settings/Settings.h"
#include "filters/CbsPeakHistory.h"
#include "filters/Filter.h"

#include <cmath>
#include <vector>

/** One sine per channel, each with its own frequency and peak amplitude, continuing from call
    to call. The samples are computed in double precision and rounded once. */
class Tones
{
public:
    struct Tone
    {
        double frequency;
        double amplitude;
    };

    explicit Tones(std::vector<Tone> perChannel) : tones(std::move(perChannel)) {}

    int channels() const { return static_cast<int>(tones.size()); }

    void setAmplitude(double amplitude)
    {
        for (auto& t : tones)
            t.amplitude = amplitude;
    }

    /** The next numFrames frames; interleaved() and channel pointers refer to them. */
    void next(int numFrames)
    {
        const int n = channels();
        frames = numFrames;
        separate.assign(static_cast<size_t>(n), std::vector<float>(static_cast<size_t>(numFrames)));
        mixed.resize(static_cast<size_t>(numFrames) * static_cast<size_t>(n));
        for (int i = 0; i < numFrames; ++i, ++position)
            for (int c = 0; c < n; ++c)
            {
                const double phase = 2.0 * 3.14159265358979323846 * tones[c].frequency * static_cast<double>(position) / 48000.0;
                const float x = static_cast<float>(tones[c].amplitude * std::sin(phase));
                separate[c][i] = x;
                mixed[static_cast<size_t>(i) * n + c] = x;
            }
        pointers.clear();
        for (auto& ch : separate)
            pointers.push_back(ch.data());
    }

    const float* interleaved() const { return mixed.data(); }
    const float* const* channelPointers() const { return pointers.data(); }
    int numFrames() const { return frames; }

private:
    std::vector<Tone> tones;
    long position = 0;
    int frames = 0;
    std::vector<std::vector<float>> separate;
    std::vector<const float*> pointers;
    std::vector<float> mixed;
};

/** A stopped Processor with default settings in a private home folder, its filters reset and
    the CBS peak history emptied, as the meters tab leaves them before a start. */
struct ProcessorFixture
{
    TemporaryHome home;
    MessageThreadScope messages;
    Settings settings;
    TestInput input;
    TestInputList inputs{&input};
    CountingDisplay display;
    std::unique_ptr<Processor> processor;
    std::vector<juce::String> notices;

    explicit ProcessorFixture(LogFile* log = nullptr)
    {
        detectSSE2();
        input.setChannelMap(ChannelMap("Test device", 8, 2));
        build(log);
    }

    ~ProcessorFixture()
    {
        if (processor != nullptr)
            processor->stopProcessing();
    }

    void build(LogFile* log)
    {
        processor = std::make_unique<Processor>(log, &settings);
        processor->setInputList(&inputs);
        processor->setMeterDisplay(&display);
        processor->setNoticeHandler([this](const juce::String& text) { notices.push_back(text); });
        resetAll();
    }

    /** After a change of settings: what the meters tab's reset and a new start set up. */
    void resetAll()
    {
        for (int m = 0; m < numMeters; ++m)
            processor->getMeter(m)->reset();
        display.count = 0;
        processor->resetFilters();
        resetCbsPeakAverage(static_cast<float>(settings.getCbsPeakAveragingSeconds()), settings.refreshIntervalMs.load());
    }

    /** One device callback's worth, measured on this thread: the input peaks, then the pass. */
    void measure(Tones& tones, int numFrames)
    {
        tones.next(numFrames);
        processor->updateInputPeaks(tones.channelPointers(), tones.channels(), numFrames, *input.getChannelMap());
        processor->processBlock(tones.interleaved(), numFrames, tones.channels());
    }

    void measureFor(Tones& tones, double seconds, int blockFrames = 480)
    {
        const long blocks = std::lround(seconds * 48000.0 / blockFrames);
        for (long b = 0; b < blocks; ++b)
            measure(tones, blockFrames);
    }

    const Meter& meter(int index) const { return *processor->getMeter(index); }
};

/** 20·log10 as the pass forms it. */
inline float decibelsOf(float level)
{
    return level > 0.0f ? 20.0f * static_cast<float>(std::log10(static_cast<double>(level))) : kestal::noLevel;
}
