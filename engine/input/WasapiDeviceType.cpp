#include "engine/input/WasapiDeviceType.h"

namespace WasapiLoopbackClasses
{
WASAPIAudioIODeviceType::WASAPIAudioIODeviceType()
    : WASAPIAudioIODeviceType(coreaudio::createDeviceEnumerator, coreaudio::querySoundServer)
{
}

WASAPIAudioIODeviceType::WASAPIAudioIODeviceType(EnumeratorFactory factory, ServerQuery query)
    : juce::AudioIODeviceType("Windows Audio"), createEnumerator(std::move(factory)), queryServer(std::move(query))
{
}

void WASAPIAudioIODeviceType::scanForDevices()
{
    hasScanned = true;
    outputDeviceNames.clear();
    outputDeviceIds.clear();
    inputDeviceNames.clear();
    inputDeviceIds.clear();
    scan();
}

void WASAPIAudioIODeviceType::scan()
{
    auto enumerator = createEnumerator();
    if (enumerator == nullptr)
        return;

    const auto defaultRenderId = juce::String::fromUTF8(enumerator->getDefaultAudioEndpoint(coreaudio::DataFlow::render).c_str());
    const auto defaultCaptureId = juce::String::fromUTF8(enumerator->getDefaultAudioEndpoint(coreaudio::DataFlow::capture).c_str());

    for (const auto& endpoint : enumerator->enumerateAudioEndpoints())
    {
        const auto id = juce::String::fromUTF8(endpoint->getId().c_str());
        const auto name = juce::String::fromUTF8(endpoint->getFriendlyName().c_str());
        const bool isRender = endpoint->getDataFlow() == coreaudio::DataFlow::render;
        auto& names = isRender ? outputDeviceNames : inputDeviceNames;
        auto& ids = isRender ? outputDeviceIds : inputDeviceIds;
        const auto& defaultId = isRender ? defaultRenderId : defaultCaptureId;

        if (id.isNotEmpty() && id == defaultId)
        {
            names.insert(0, name);
            ids.insert(0, id);
        }
        else
        {
            names.add(name);
            ids.add(id);
        }
    }

    // "Speakers", "Speakers (2)", "Speakers (3)": the ids keep the endpoints apart.
    outputDeviceNames.appendNumbersToDuplicates(false, false, juce::CharPointer_UTF8(" ("), juce::CharPointer_UTF8(")"));
    inputDeviceNames.appendNumbersToDuplicates(false, false, juce::CharPointer_UTF8(" ("), juce::CharPointer_UTF8(")"));
}

juce::StringArray WASAPIAudioIODeviceType::getDeviceNames(bool wantInputNames) const
{
    return wantInputNames ? inputDeviceNames : outputDeviceNames;
}

int WASAPIAudioIODeviceType::getDefaultDeviceIndex(bool) const
{
    return 0;
}

int WASAPIAudioIODeviceType::getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const
{
    if (auto* d = dynamic_cast<WASAPIAudioIODevice*>(device))
        return asInput ? inputDeviceIds.indexOf(d->inputDeviceId) : outputDeviceIds.indexOf(d->outputDeviceId);
    return -1;
}

juce::AudioIODevice* WASAPIAudioIODeviceType::createDevice(const juce::String& outputDeviceName,
                                                           const juce::String& inputDeviceName)
{
    const int outputIndex = outputDeviceNames.indexOf(outputDeviceName);
    const bool loopback = outputDeviceName == inputDeviceName;
    const int inputIndex = loopback ? -1 : inputDeviceNames.indexOf(inputDeviceName);

    if (outputIndex < 0 && inputIndex < 0)
        return nullptr;

    auto device = std::make_unique<WASAPIAudioIODevice>(outputDeviceName.isNotEmpty() ? outputDeviceName : inputDeviceName,
                                                        outputDeviceIds[outputIndex], inputDeviceIds[inputIndex],
                                                        loopback, createEnumerator);
    if (!device->initialise())
        return nullptr;
    return device.release();
}

coreaudio::ServerState WASAPIAudioIODeviceType::serverState() const
{
    if (queryServer)
        return queryServer();
    return createEnumerator() != nullptr ? coreaudio::ServerState::answers : coreaudio::ServerState::unreachable;
}

std::unique_ptr<juce::AudioIODeviceType> createWasapiLoopbackDeviceType()
{
    return std::make_unique<WASAPIAudioIODeviceType>();
}
} // namespace WasapiLoopbackClasses
