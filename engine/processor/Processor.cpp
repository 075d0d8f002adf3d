#include "engine/processor/Processor.h"
#include "engine/processor/UserNotice.h"

#include "engine/input/AudioInput.h"
#include "engine/livelog/LogFile.h"
#include "engine/processor/Meter.h"
#include "engine/settings/Settings.h"
#include "filters/BS17702FilterSSE.h"
#include "filters/BS1770Filter.h"
#include "filters/CBSLoudnessFilter.h"
#include "filters/OversampledPeaks.h"
#include "filters/PPMFilter.h"
#include "filters/VUFilter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <thread>

namespace
{
constexpr const char* alreadyRunningText = "Could not start audio input";
constexpr const char* noDeviceText = "Audio device not selected.  Please select an audio device from the settings page.";
constexpr const char* noMemoryText = "Not enough memory for the meters.";
constexpr double momentaryWindowSeconds = 0.4;
constexpr int truePeakSamplesPerCall = 9600;

// The order of the threads matters, not JUCE's numbers: the device thread runs above this one,
// the display at the default and the log writer below.
constexpr auto processorPriority = juce::Thread::Priority::high;

// Per sample of the device's rate: 8.6 dB per second at 48 kHz.
constexpr float inputPeakDecay = 0.9999794f;

// The dither's scale: 2^−32 maps the generator's 32 bits onto [0, 1), and 1e-10 keeps the
// offset far below any level the meters show while digital silence never reaches them as zeros.
constexpr float unitScale = 2.3283064e-10f;
constexpr float ditherScale = 1e-10f;

// A filter whose memory cannot be had is left null, and a start then reports it: the aligned
// allocation yields null, and the buffers a filter allocates for itself throw.
template <class F>
std::unique_ptr<F> makeFilter()
{
    try
    {
        return std::unique_ptr<F>(new F());
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}
} // namespace

Processor::Processor(LogFile* logFile, Settings* s)
    : juce::Thread("Processor"), log(logFile), notice(showUserNotice), settings(s)
{
    for (auto& flag : resetFlags)
        flag.store(0);
    for (auto& peak : inputPeaks)
        peak.store(0.0f);

    cbs = makeFilter<CBSLoudnessFilter>();
    bs1770 = makeFilter<BS1770Filter>();
    bs1770Momentary = makeFilter<BS1770Filter>();
    bs17702 = makeFilter<BS17702FilterSSE>();
    ppm = makeFilter<PPM8xFilter>();
    vu = makeFilter<VUFilter>();
    truePeaks = makeFilter<OversampledPeaks>();
    momentaryWindowSet = bs1770Momentary != nullptr && bs1770Momentary->setIntegrationTime(momentaryWindowSeconds);

    for (int i = 0; i < ::numMeters; ++i)
    {
        const MeterDescription& row = meterTable[i];
        meters.add(new Meter(row, settings));
        if (row.perChannel != 0)
            ++numPerChannelMeters;
        else
            ++numMonoMeters;
    }
}

Processor::~Processor()
{
    stopProcessing();
    stopThreadAndWait();
    meters.clear();
    formats.clearFormats();
    truePeaks.reset();
    ppm.reset();
    vu.reset();
    bs17702.reset();
    bs1770Momentary.reset();
    bs1770.reset();
    cbs.reset();
}

Meter* Processor::getMeter(int index) const
{
    return meters[index];
}

bool Processor::filtersAllocated() const
{
    return cbs != nullptr && bs1770 != nullptr && momentaryWindowSet && bs17702 != nullptr && vu != nullptr
           && ppm != nullptr && truePeaks != nullptr;
}

AudioInput* Processor::currentInput() const
{
    return inputs != nullptr ? inputs->getCurrentInput() : nullptr;
}

// JUCE's stopThread kills a thread whose wait runs out. A pass is short and the loop checks for
// the exit request after every block, so the thread is asked, woken and waited for instead.
void Processor::stopThreadAndWait()
{
    signalThreadShouldExit();
    notify();
    waitForThreadToExit(-1);
}

void Processor::startThreadForInput(AudioInput* input)
{
    runChannels = settings->getChannelCount();
    runInput = input;
    if (input != nullptr)
        input->getQueue().reset(runChannels);
    // A run may meter another device or format, or under settings changed while metering was
    // paused, than the open log file's header names: its rows go to a new file. Done before the
    // thread starts, so that no block of this run reaches the old file.
    if (log != nullptr)
        log->renewIfSettingsChanged();
    startThread(processorPriority);
}

juce::Result Processor::startProcessing()
{
    if (state == running)
        return juce::Result::fail(alreadyRunningText);
    // A paused device is opened afresh too (it may have stopped by itself meanwhile), so that
    // a start that fails leaves everything stopped.
    if (state == paused || state == restartPending)
        stopProcessing();

    juce::Result result = juce::Result::ok();
    if (!filtersAllocated())
        result = juce::Result::fail(noMemoryText);
    else if (!resetFilters())
        result = juce::Result::fail(noMemoryText);
    else if (inputs == nullptr)
        result = juce::Result::fail(noDeviceText);
    else
        result = inputs->openCurrentInput();

    if (result.failed())
    {
        notice(result.getErrorMessage());
        return result;
    }

    AudioInput* input = currentInput();
    if (input != nullptr)
        input->setProcessor(this);
    startThreadForInput(input);
    state = running;
    return result;
}

void Processor::stopProcessing()
{
    if (state != stopped)
    {
        stopThreadAndWait();
        if (AudioInput* input = currentInput())
        {
            input->setProcessor(nullptr);
            input->stop();
            input->getQueue().clear();
        }
    }
    state = stopped;
}

void Processor::pause()
{
    if (state != running)
        return;
    if (AudioInput* input = currentInput())
        input->setProcessor(nullptr);
    stopThreadAndWait();
    state = paused;
}

void Processor::resume()
{
    if (stopIfInputStopped())
        return;
    if (state == paused)
    {
        resetFilters();
        AudioInput* input = currentInput();
        startThreadForInput(input);
        if (input != nullptr)
            input->setProcessor(this);
        state = running;
    }
    else if (state == restartPending)
    {
        stopProcessing();
        startProcessing();
    }
}

bool Processor::stopIfInputStopped()
{
    if (state != running && state != paused)
        return false;
    AudioInput* input = currentInput();
    if (input == nullptr || input->isRunning())
        return false;
    stopProcessing();
    return true;
}

void Processor::stopForReconfigure()
{
    if (state == running)
    {
        stopProcessing();
    }
    else if (state == paused)
    {
        stopProcessing();
        state = restartPending;
    }
}

bool Processor::resetFilters()
{
    if (!filtersAllocated())
        return false;

    cbs->reset();
    bs1770->reset();
    bs1770Momentary->reset();
    bs17702->reset();
    vu->reset();
    ppm->reset();
    // Reset, with soxr's filters and buffers made here rather than on the Processor thread's
    // first blocks; the next run's first samples then read as a file's first samples do.
    truePeaks->prepare();
    loudnessRange.store(0.0f, std::memory_order_relaxed);
    for (auto& peak : inputPeaks)
        peak.store(0.0f, std::memory_order_relaxed);

    ppm->setIntegrationTime(settings->getPpmAttackTime());
    pendingAttackTime.store(0);
    const double seconds = settings->getBs1770IntegrationSeconds();
    bool windowsAllocated = bs1770->setIntegrationTime(seconds);
    try
    {
        bs17702->setIntegrationTime(seconds);
        bs17702->setLRAIntegrationTime(settings->getLraIntegrationTime());
    }
    catch (const std::bad_alloc&)
    {
        windowsAllocated = false; // the windows keep their previous lengths
    }
    return windowsAllocated;
}

void Processor::setMeterDisplay(MeterDisplay* display)
{
    // Both sides use sequentially consistent order: either the Processor thread counts itself
    // in before it loads the old display, and the count holds this thread here until it has
    // left wake(), or its load comes after this store and finds the new display.
    meterBox.store(display);
    waitForWakes();
}

void Processor::removeMeterDisplay(MeterDisplay* display)
{
    meterBox.compare_exchange_strong(display, nullptr);
    waitForWakes();
}

void Processor::waitForWakes() const
{
    while (wakesRunning.load() != 0)
        std::this_thread::yield();
}

void Processor::wakeDisplay()
{
    wakesRunning.fetch_add(1);
    if (MeterDisplay* display = meterBox.load())
        display->wake();
    wakesRunning.fetch_sub(1);
}

void Processor::requestReset(int meter)
{
    if (meter >= 0 && meter < numMeters)
        resetFlags[meter].exchange(1);
}

bool Processor::testAndClearReset(int meter)
{
    int expected = 1;
    return resetFlags[meter].compare_exchange_strong(expected, 0);
}

void Processor::setPpmAttackTime(int ms)
{
    if (isThreadRunning())
        pendingAttackTime.store(ms);
    else if (ppm != nullptr)
        ppm->setIntegrationTime(ms);
}

void Processor::applyPendingAttackTime()
{
    const int ms = pendingAttackTime.exchange(0);
    if (ms != 0)
        ppm->setIntegrationTime(ms);
}

void Processor::updateInputPeaks(const float* const* inputChannelData, int numInputChannels, int numSamples,
                                 const ChannelMap& map)
{
    const int numDests = std::min(map.getNumDests(), maxChannels);
    for (int d = 0; d < numDests; ++d)
    {
        const int source = map.getSource(d);
        if (source < 0)
        {
            inputPeaks[d].store(0.0f, std::memory_order_relaxed);
            continue;
        }
        if (source >= numInputChannels || inputChannelData == nullptr || inputChannelData[source] == nullptr)
            continue;

        const float* samples = inputChannelData[source];
        float peak = inputPeaks[d].load(std::memory_order_relaxed);
        for (int i = 0; i < numSamples; ++i)
            peak = std::max(peak * inputPeakDecay, std::fabs(samples[i]));
        inputPeaks[d].store(peak, std::memory_order_relaxed);
    }
}

int Processor::framesPerPass(int numChannels)
{
    // Every filter takes 2400 frames (50 ms) a call; the 8× oversampler at most 9600 samples.
    const int channels = std::max(1, numChannels);
    return std::min(kestal::maxFramesPerCall, truePeakSamplesPerCall / channels);
}

void Processor::run()
{
    juce::Random random(juce::Time::currentTimeMillis());
    while (!threadShouldExit())
    {
        wait(-1);
        if (runInput == nullptr)
            continue;
        AudioBlockQueue& queue = runInput->getQueue();
        while (std::unique_ptr<AudioBlock> block = queue.pop())
            if (!measureQueuedBlock(std::move(block), queue, random))
                return;
    }
}

bool Processor::measureQueuedBlock(std::unique_ptr<AudioBlock> block, AudioBlockQueue& queue, juce::Random& random)
{
    const int frames = block->buffer.getNumSamples();
    const int chunk = framesPerPass(runChannels);
    int start = 0;
    do
    {
        const int n = std::min(chunk, frames - start);
        interleave(*block, start, n, random);
        start += n;
        // Once its last chunk is interleaved the device thread may reuse the block.
        if (start >= frames)
            queue.returnBlock(std::move(block));
        if (threadShouldExit())
        {
            queue.returnBlock(std::move(block));
            return false;
        }
        if (n > 0)
            measureChunk(interleaved, n, runChannels);
    } while (start < frames);
    return true;
}

void Processor::interleave(const AudioBlock& block, int start, int numFrames, juce::Random& random)
{
    const int numChannels = runChannels;
    const int blockChannels = block.buffer.getNumChannels();
    // Channel by channel, each sample with its own tiny positive offset; a block made before the
    // queue's last reset may lack channels, which then read as silence.
    for (int c = 0; c < numChannels; ++c)
    {
        const float* from = c < blockChannels ? block.buffer.getReadPointer(c, start) : nullptr;
        for (int i = 0; i < numFrames; ++i)
        {
            const auto u = static_cast<juce::uint32>(random.nextInt());
            const float d = static_cast<float>(u) * unitScale * ditherScale;
            interleaved[i * numChannels + c] = (from != nullptr ? from[i] : 0.0f) + d;
        }
    }
}
