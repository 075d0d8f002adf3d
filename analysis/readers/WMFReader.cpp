#include "analysis/readers/WMFReader.h"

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
} // namespace

WMFReader::WMFReader(juce::InputStream* stream)
    : WMFReader(stream, openSource(stream, kestal::MediaContainer::mpeg4))
{
}

// The format name can only be given to the base's constructor, so the file is opened first.
WMFReader::WMFReader(juce::InputStream* stream, std::unique_ptr<kestal::MediaReader> opened)
    : DecodedReader(stream, std::move(opened), readCodecName(opened.get()))
{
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
