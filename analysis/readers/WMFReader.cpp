#include "analysis/readers/WMFReader.h"

#include <algorithm>

namespace
{
struct CodecName
{
    kestal::MediaCodec codec;
    const char* name;
};

const CodecName codecNames[] = {
    {kestal::MediaCodec::pcm, "Linear"},    {kestal::MediaCodec::dts, "DTS"},
    {kestal::MediaCodec::ac3, "Dolby AC3"}, {kestal::MediaCodec::wmaV2, "WMA8"},
    {kestal::MediaCodec::wmaPro, "WMA9"},   {kestal::MediaCodec::mp3, "MP3"},
    {kestal::MediaCodec::mpeg, "MPEG"},     {kestal::MediaCodec::aac, "AAC"},
};

void clearDestination(int* const* destSamples, int numDestChannels, int startOffset, int numSamples)
{
    for (int channel = 0; channel < numDestChannels; ++channel)
        if (destSamples[channel] != nullptr)
            std::fill_n(destSamples[channel] + startOffset, numSamples, 0);
}
} // namespace

WMFReader::WMFReader(juce::InputStream* stream) : WMFReader(stream, openSource(stream)) {}

// The format name can only be given to the base's constructor, so the file is opened first.
WMFReader::WMFReader(juce::InputStream* stream, std::unique_ptr<kestal::MediaReader> opened)
    : juce::AudioFormatReader(stream, readCodecName(opened.get())), source(std::move(opened))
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

WMFReader::~WMFReader() = default;

std::unique_ptr<kestal::MediaReader> WMFReader::openSource(juce::InputStream* stream)
{
    const auto* fileStream = dynamic_cast<juce::FileInputStream*>(stream);
    if (fileStream == nullptr)
        return nullptr;
    std::string error;
    return kestal::MediaReader::open(fileStream->getFile().getFullPathName().toStdString(), error);
}

// Only a codec in the file's first stream is named: a film whose first stream is its picture
// keeps the format's own name.
juce::String WMFReader::readCodecName(const kestal::MediaReader* source)
{
    if (source != nullptr && source->streamIndex() == 0)
        for (const auto& entry : codecNames)
            if (entry.codec == source->codec())
                return entry.name;
    return windowsMediaFoundationName;
}

juce::int64 WMFReader::durationToSamples(juce::int64 duration) const
{
    // 128-bit product: a damaged file may claim a length whose product overflows 64 bits.
    const auto rate = static_cast<__int128>(static_cast<juce::int64>(sampleRate));
    return static_cast<juce::int64>(rate * duration / 10000000);
}

bool WMFReader::readNextBuffer()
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

bool WMFReader::readSamples(int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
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
                // the destination held from an earlier read.
                clearDestination(destSamples, numDestChannels, startOffsetInDestBuffer, numSamples);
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
    }
    return true;
}
