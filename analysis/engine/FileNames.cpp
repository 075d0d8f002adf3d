#include "analysis/engine/FileNames.h"

#include "platform/os/PathCodec.h"

namespace filenames
{
namespace
{
juce::String fromUtf8(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}
} // namespace

std::string native(const juce::String& path)
{
    return kestal::pathcodec::toNative(path.toStdString());
}

juce::String fromNative(const std::string& bytes)
{
    return fromUtf8(kestal::pathcodec::fromNative(bytes));
}

juce::String forDisplay(const juce::String& text)
{
    return fromUtf8(kestal::pathcodec::forDisplay(text.toStdString()));
}
} // namespace filenames
