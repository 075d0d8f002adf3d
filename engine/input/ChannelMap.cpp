#include "engine/input/ChannelMap.h"

#include <climits>
#include <cstdlib>

namespace
{
const char* const mapTag = "Map";
const char* const deviceAttribute = "Device";
const char* const sourcesAttribute = "SourceChannels";
const char* const destsAttribute = "DestinationChannels";

/** C's lenient integer reading: leading white space, an optional sign, digits up to the first
    other character, 0 without digits. Out-of-range numbers saturate instead of wrapping. */
int readLenientInt(const juce::String& text)
{
    const long value = std::strtol(text.toRawUTF8(), nullptr, 10);
    return (int) juce::jlimit<long>(INT_MIN, INT_MAX, value);
}

/** The element's own text children joined, without the text of nested elements. */
juce::String directText(const juce::XmlElement& element)
{
    juce::String text;
    for (auto* child : element.getChildIterator())
        if (child->isTextElement())
            text += child->getText();
    return text;
}
} // namespace

ChannelMap::ChannelMap() : ChannelMap({}, 2, 2) {}

ChannelMap::ChannelMap(const juce::String& name, int sourceCount, int destCount) : deviceName(name)
{
    setup(sourceCount, destCount);
}

bool ChannelMap::isValidDestinationCount(int sourceCount, int destCount)
{
    return (destCount == 2 || destCount == 6 || destCount == 8) && sourceCount >= 1;
}

void ChannelMap::setup(int sourceCount, int destCount)
{
    if (!isValidDestinationCount(sourceCount, destCount))
        return;
    if (sourceCount == numSources && destCount == numDests)
        return;

    numSources = sourceCount;
    numDests = destCount;
    sources.clear();
    for (int d = 0; d < numDests; ++d)
        sources.push_back(d < numSources ? d : -1);
}

bool ChannelMap::hasDuplicates() const
{
    if (numSources == 1)
        return false;

    const int n = juce::jmin(numDests, (int) sources.size());
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (sources[(size_t) i] >= 0 && sources[(size_t) i] == sources[(size_t) j])
                return true;
    return false;
}

void ChannelMap::setSource(int dest, int source)
{
    if (dest >= 0 && dest < numDests && source < numSources)
        sources[(size_t) dest] = source;
}

int ChannelMap::getSource(int dest) const noexcept
{
    if (dest < 0 || dest >= (int) sources.size())
        return -1;
    return sources[(size_t) dest];
}

std::unique_ptr<ChannelMap> ChannelMap::fromXml(const juce::XmlElement& element)
{
    if (!element.getTagName().equalsIgnoreCase(mapTag))
        return nullptr;

    const auto name = element.getStringAttribute(deviceAttribute);
    if (name.isEmpty())
        return nullptr;

    const int sourceCount = readLenientInt(element.getStringAttribute(sourcesAttribute));
    const int destCount = readLenientInt(element.getStringAttribute(destsAttribute));
    if (!isValidDestinationCount(sourceCount, destCount))
        return nullptr;

    auto map = std::make_unique<ChannelMap>(name, sourceCount, destCount);

    // No quote characters, and consecutive separators give empty tokens that read as 0:
    // the stored text is read exactly as the writer's " %d" sequence was split.
    const auto tokens = juce::StringArray::fromTokens(directText(element).trim(), " \n\r\t", "");
    for (int i = 0; i < juce::jmin(tokens.size(), destCount); ++i)
    {
        const int source = readLenientInt(tokens[i]);
        if (source < sourceCount)
            map->sources[(size_t) i] = source;
    }
    return map;
}

std::unique_ptr<juce::XmlElement> ChannelMap::toXml() const
{
    auto element = std::make_unique<juce::XmlElement>(mapTag);
    element->setAttribute(deviceAttribute, deviceName);
    element->setAttribute(sourcesAttribute, numSources);
    element->setAttribute(destsAttribute, numDests);

    juce::String text;
    for (int source : sources)
        text << " " << source;
    element->addTextElement(text);
    return element;
}

bool ChannelMap::operator==(const ChannelMap& other) const
{
    return sources == other.sources && numSources == other.numSources && numDests == other.numDests
        && deviceName == other.deviceName;
}
