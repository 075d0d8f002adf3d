/*
 * Converts paths between the program's reversible form and the system's bytes through
 * kestal::pathcodec, turning its UTF-8 results back into juce::String, and keeps paths in stored
 * XML elements. storePath and storedPath are a pair: the attribute, when there, wins over the
 * text.
 */
#include "analysis/engine/FileNames.h"

#include "platform/os/PathCodec.h"

namespace filenames
{
namespace
{
/** Where a path is kept exactly when its text would not read back as itself. */
constexpr const char* exactPathAttribute = "path";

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

juce::String programPath(const juce::String& path)
{
    // Going out to the system's bytes and back brings a path that JUCE kept as raw bytes into the
    // program's form.
    return fromNative(native(path));
}

juce::String forDisplay(const juce::String& text)
{
    return fromUtf8(kestal::pathcodec::forDisplay(text.toStdString()));
}

void storePath(juce::XmlElement& element, const juce::String& path)
{
    element.addTextElement(path);
    if (path.containsChar('\r'))
        element.setAttribute(exactPathAttribute, path); // attributes keep it as "&#13;"
}

juce::String storedPath(const juce::XmlElement& element)
{
    // Only the attribute keeps a carriage return; the text would read it back as a line feed.
    return element.hasAttribute(exactPathAttribute) ? element.getStringAttribute(exactPathAttribute)
                                                    : element.getAllSubText();
}
} // namespace filenames
