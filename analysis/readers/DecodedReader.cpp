#include "analysis/readers/DecodedReader.h"

#include "analysis/readers/RegularFileStream.h"

#include <algorithm>

namespace
{
void clearDestination(int* const* destSamples, int numDestChannels, int startOffset, int numSamples)
{
    for (int channel = 0; channel < numDestChannels; ++channel)
        if (destSamples[channel] != nullptr)
            std::fill_n(destSamples[channel] + startOffset, numSamples, 0);
}
} // namespace

DecodedReader::DecodedReader(juce::InputStream* stream, std::unique_ptr<kestal::MediaReader>&& opened,
                             const juce::String& formatName)
    : juce::AudioFormatReader(stream, formatName), source(std::move(opened))
{
    if (source == nullptr)
        return;
    sampleRate = source->sampleRate();
    bitsPerSample = 32;
    lengthInSamples = durationToSamples(source->duration());
    numChannels = static_cast<unsigned int>(source->numChannels());
    usesFloatingPointData = true;
    bytesPerFrame = 4 * source->numChannels();
}

DecodedReader::~DecodedReader() = default;

std::unique_ptr<kestal::MediaReader> DecodedReader::openSource(juce::InputStream* stream, kestal::MediaContainer container)
{
    std::string error;
    if (const auto* opened = dynamic_cast<RegularFileStream*>(stream))
        return kestal::MediaReader::open(opened->getFile(), error, container);
    // A stream opened by name: the path is opened again, as a regular file.
    if (const auto* fileStream = dynamic_cast<juce::FileInputStream*>(stream))
        return kestal::MediaReader::open(fileStream->getFile().getFullPathName().toStdString(), error, container);
    return nullptr;
}

juce::AudioFormatReader* DecodedReader::keepIfOpen(std::unique_ptr<DecodedReader> reader, bool deleteStreamIfOpeningFails)
{
    if (reader->sampleRate > 0)
        return reader.release();
    if (!deleteStreamIfOpeningFails)
        reader->input = nullptr; // hand the stream back to the caller
    return nullptr;
}

juce::int64 DecodedReader::durationToSamples(juce::int64 duration) const
{
    // 128-bit product: a damaged file may claim a length whose product overflows 64 bits.
    const auto rate = static_cast<__int128>(static_cast<juce::int64>(sampleRate));
    return static_cast<juce::int64>(rate * duration / 10000000);
}

bool DecodedReader::readNextBuffer()
{
    data = nullptr;
    dataLength = 0;
    dataPosition = 0;
    kestal::MediaBuffer buffer;
    switch (source->readNextBuffer(buffer))
    {
    case kestal::MediaReadResult::buffer:
        data = reinterpret_cast<const char*>(buffer.samples);
        dataLength = static_cast<juce::uint32>(buffer.numFrames) * static_cast<juce::uint32>(bytesPerFrame);
        return true;
    case kestal::MediaReadResult::endOfStream:
        return true;
    case kestal::MediaReadResult::typeChanged:
    case kestal::MediaReadResult::error:
        break;
    }
    return false;
}

bool DecodedReader::readSamples(int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                juce::int64 startSampleInFile, int numSamples)
{
    clearSamplesBeyondAvailableLength(destSamples, numDestChannels, startOffsetInDestBuffer,
                                      startSampleInFile, numSamples, lengthInSamples);
    while (numSamples > 0)
    {
        if (dataPosition >= dataLength)
        {
            if (!readNextBuffer())
                return false;
            if (dataLength == 0)
            {
                // The stream ended before its stated length: the rest is silence, never what
                // the destination held from an earlier read, and the length is what it held.
                clearDestination(destSamples, numDestChannels, startOffsetInDestBuffer, numSamples);
                lengthInSamples = std::min(lengthInSamples, framesDelivered);
                return true;
            }
        }
        const auto available = (dataLength - dataPosition) / static_cast<juce::uint32>(bytesPerFrame);
        const int n = static_cast<int>(std::min(available, static_cast<juce::uint32>(numSamples)));
        using Float32 = juce::AudioData::Float32;
        ReadHelper<Float32, Float32, juce::AudioData::LittleEndian>::read(
            destSamples, startOffsetInDestBuffer, numDestChannels, data + dataPosition,
            static_cast<int>(numChannels), n);
        numSamples -= n;
        startOffsetInDestBuffer += n;
        dataPosition += static_cast<juce::uint32>(n * bytesPerFrame);
        framesDelivered += n;
    }
    return true;
}
