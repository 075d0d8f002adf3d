#include "engine/input/WasapiDevice.h"

namespace WasapiLoopbackClasses
{
namespace
{
juce::StringArray numberedChannelNames(const char* prefix, int count)
{
    juce::StringArray names;
    for (int i = 1; i <= count; ++i)
        names.add(prefix + juce::String(i));
    return names;
}
} // namespace

const char* const WASAPIAudioIODevice::deviceLostText = "The audio device is no longer available.";

WASAPIAudioIODevice::WASAPIAudioIODevice(const juce::String& deviceName, const juce::String& outputId,
                                         const juce::String& inputId, bool isLoopback, EnumeratorFactory factory)
    : juce::AudioIODevice(deviceName, "Windows Audio"),
      juce::Thread("Juce WASAPI"),
      outputDeviceId(outputId),
      inputDeviceId(inputId),
      loopback(isLoopback),
      createEnumerator(std::move(factory))
{
}

WASAPIAudioIODevice::~WASAPIAudioIODevice()
{
    close();
    outputDevice.reset();
    inputDevice.reset();
}

bool WASAPIAudioIODevice::initialise()
{
    latencyIn = latencyOut = 0;
    if (!createDevices())
        return false;

    if (inputDevice != nullptr && outputDevice != nullptr)
    {
        defaultSampleRate = juce::jmin(inputDevice->defaultSampleRate, outputDevice->defaultSampleRate);
        minBufferSize = juce::jmin(inputDevice->minBufferSize, outputDevice->minBufferSize);
        defaultBufferSize = juce::jmax(inputDevice->defaultBufferSize, outputDevice->defaultBufferSize);
        for (const double rate : inputDevice->rates)
            if (outputDevice->rates.contains(rate))
                sampleRates.add(rate);
    }
    else
    {
        const WASAPIDeviceBase* stream = inputDevice != nullptr ? static_cast<WASAPIDeviceBase*>(inputDevice.get())
                                                                : outputDevice.get();
        if (stream == nullptr)
            return false;
        defaultSampleRate = stream->defaultSampleRate;
        minBufferSize = stream->minBufferSize;
        defaultBufferSize = stream->defaultBufferSize;
        sampleRates = stream->rates;
    }

    bufferSizes.addUsingDefaultSort(defaultBufferSize);
    if (minBufferSize != defaultBufferSize)
        bufferSizes.addUsingDefaultSort(minBufferSize);

    int n = 64;
    for (int i = 0; i < 40; ++i)
    {
        if (n >= minBufferSize && n <= 2048 && !bufferSizes.contains(n))
            bufferSizes.addUsingDefaultSort(n);
        n += (n < 512) ? 32 : (n < 1024 ? 64 : 128);
    }
    return true;
}

bool WASAPIAudioIODevice::createDevices()
{
    auto enumerator = createEnumerator();
    if (enumerator == nullptr)
        return false;

    for (auto& endpoint : enumerator->enumerateAudioEndpoints())
    {
        const auto id = juce::String::fromUTF8(endpoint->getId().c_str());
        if (id.isEmpty())
            continue;

        if (!loopback && id == inputDeviceId)
        {
            inputDevice = std::make_unique<WASAPIInputDevice>(endpoint, 0, clientEvent);
        }
        else if (id == outputDeviceId && endpoint->getDataFlow() == coreaudio::DataFlow::render)
        {
            outputDevice = std::make_unique<WASAPIOutputDevice>(endpoint, 0, clientEvent);
            if (loopback)
            {
                inputDevice = std::make_unique<WASAPIInputDevice>(endpoint, coreaudio::streamFlagLoopback, clientEvent);
                break;
            }
        }
    }

    const bool outputFine = outputDeviceId.isEmpty() || (outputDevice != nullptr && outputDevice->isOk());
    const bool inputFine = loopback || inputDeviceId.isEmpty() || (inputDevice != nullptr && inputDevice->isOk());
    return outputFine && inputFine;
}

juce::StringArray WASAPIAudioIODevice::getOutputChannelNames()
{
    return numberedChannelNames("Output channel ", outputDevice != nullptr ? outputDevice->actualNumChannels : 0);
}

juce::StringArray WASAPIAudioIODevice::getInputChannelNames()
{
    return numberedChannelNames("Input channel ", inputDevice != nullptr ? inputDevice->actualNumChannels : 0);
}

juce::BigInteger WASAPIAudioIODevice::getActiveOutputChannels() const
{
    return outputDevice != nullptr ? outputDevice->channels : juce::BigInteger();
}

juce::BigInteger WASAPIAudioIODevice::getActiveInputChannels() const
{
    return inputDevice != nullptr ? inputDevice->channels : juce::BigInteger();
}

juce::String WASAPIAudioIODevice::open(const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                                       double sampleRate, int bufferSizeSamples)
{
    close();
    lastError.clear();

    if (inputDevice != nullptr && outputDevice != nullptr && sampleRates.isEmpty())
    {
        lastError = "The input and output devices don't share a common sample rate!";
        return lastError;
    }

    currentBufferSizeSamples = bufferSizeSamples <= 0 ? defaultBufferSize : juce::jmax(bufferSizeSamples, minBufferSize);
    currentSampleRate = sampleRate > 0 ? sampleRate : defaultSampleRate;

    if (inputDevice != nullptr && !inputDevice->open(currentSampleRate, inputChannels))
    {
        lastError = "Couldn't open the input device!";
        return lastError;
    }

    if (outputDevice != nullptr && !outputDevice->open(currentSampleRate, outputChannels))
    {
        close();
        lastError = "Couldn't open the output device!";
        return lastError;
    }

    clientEvent->reset();
    {
        const juce::ScopedLock sl(startStopLock);
        streamLost = false;
    }
    startThread(juce::Thread::Priority::highest);
    juce::Thread::sleep(5);

    // A stream that does not start would leave an open device that never delivers: the open fails.
    if (inputDevice != nullptr && inputDevice->client != nullptr)
    {
        latencyIn = static_cast<int>(inputDevice->actualBufferSize) + inputDevice->latencySamples + inputDevice->minBufferSize;
        if (!coreaudio::succeeded(inputDevice->client->start()))
            lastError = "Couldn't open the input device!";
    }

    if (lastError.isEmpty() && outputDevice != nullptr && outputDevice->client != nullptr)
    {
        latencyOut = static_cast<int>(outputDevice->actualBufferSize) + outputDevice->latencySamples + outputDevice->minBufferSize;
        if (!coreaudio::succeeded(outputDevice->client->start()))
            lastError = "Couldn't open the output device!";
    }

    if (lastError.isNotEmpty())
    {
        close();
        return lastError;
    }

    isOpen_ = true;
    return lastError;
}

void WASAPIAudioIODevice::close()
{
    stop();
    waitForExit();
    if (inputDevice != nullptr)
        inputDevice->close();
    if (outputDevice != nullptr)
        outputDevice->close();
    isOpen_ = false;
}

// The thread's waits for audio end at once on the event, so it never needs to be killed (a
// killed thread could hold the sound server library's lock).
void WASAPIAudioIODevice::waitForExit()
{
    signalThreadShouldExit();
    clientEvent->signal();
    waitForThreadToExit(-1);
}

void WASAPIAudioIODevice::start(juce::AudioIODeviceCallback* call)
{
    if (!isOpen_ || call == nullptr || isStarted)
        return;

    if (!isThreadRunning())
    {
        isOpen_ = false;
        const juce::ScopedLock sl(startStopLock);
        if (streamLost)
            call->audioDeviceError(deviceLostText);
        return;
    }

    call->audioDeviceAboutToStart(this);

    const juce::ScopedLock sl(startStopLock);
    callback = call;
    isStarted = true;
    // Lost between the check above and now: the thread found no callback to tell.
    if (streamLost)
        callback->audioDeviceError(deviceLostText);
}

void WASAPIAudioIODevice::stop()
{
    if (!isStarted)
        return;

    juce::AudioIODeviceCallback* callbackLocal = nullptr;
    {
        const juce::ScopedLock sl(startStopLock);
        isStarted = false;
        callbackLocal = callback;
    }
    if (callbackLocal != nullptr)
        callbackLocal->audioDeviceStopped();
}

// The thread starts at the highest ordinary priority and then joins the real-time class at 8
// of 10: above the Processor thread (7) and the log writer (4) on either scale.
void WASAPIAudioIODevice::setMMThreadPriority()
{
    coreaudio::joinProAudioThreadClass(8);
}

void WASAPIAudioIODevice::reportLoss()
{
    const juce::ScopedLock sl(startStopLock);
    streamLost = true;
    if (isStarted)
        callback->audioDeviceError(deviceLostText);
}

void WASAPIAudioIODevice::run()
{
    setMMThreadPriority();

    const int bufferSize = currentBufferSizeSamples;
    const int numInputBuffers = getActiveInputChannels().countNumberOfSetBits();
    const int numOutputBuffers = getActiveOutputChannels().countNumberOfSetBits();

    juce::AudioBuffer<float> ins(juce::jmax(1, numInputBuffers), bufferSize + 32);
    juce::AudioBuffer<float> outs(juce::jmax(1, numOutputBuffers), bufferSize + 32);
    ins.clear();
    outs.clear();

    // With no active channel neither stream waits for anything: sleep until closed rather than spin.
    const bool anyStream = (inputDevice != nullptr && inputDevice->numChannels > 0)
                           || (outputDevice != nullptr && outputDevice->numChannels > 0);
    if (!anyStream)
    {
        while (!threadShouldExit())
            clientEvent->wait(1000);
        return;
    }

    while (!threadShouldExit())
    {
        if (inputDevice != nullptr)
        {
            const auto result = inputDevice->copyBuffers(ins.getArrayOfWritePointers(), numInputBuffers, bufferSize, *this);
            if (result == StreamResult::lost)
                reportLoss();
            if (result != StreamResult::done || threadShouldExit())
                break;
        }

        {
            const juce::ScopedLock sl(startStopLock);
            if (isStarted)
                callback->audioDeviceIOCallbackWithContext(ins.getArrayOfReadPointers(), numInputBuffers,
                                                           outs.getArrayOfWritePointers(), numOutputBuffers,
                                                           bufferSize, {});
        }

        if (outputDevice != nullptr)
        {
            const auto result = outputDevice->copyBuffers(outs.getArrayOfReadPointers(), numOutputBuffers, bufferSize, *this);
            if (result == StreamResult::lost)
                reportLoss();
            if (result != StreamResult::done)
                break;
        }
    }
}
} // namespace WasapiLoopbackClasses
