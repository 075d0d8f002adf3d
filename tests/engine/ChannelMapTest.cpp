#include "engine/input/ChannelMap.h"
#include "TestMaps.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
std::vector<int> sourcesOf(const ChannelMap& map)
{
    std::vector<int> sources;
    for (int d = 0; d < map.getNumDests(); ++d)
        sources.push_back(map.getSource(d));
    return sources;
}

std::unique_ptr<ChannelMap> parse(const char* xml)
{
    const auto element = juce::parseXML(juce::String(xml));
    return element == nullptr ? nullptr : ChannelMap::fromXml(*element);
}

TEST(ChannelMap, SetupBuildsTheIdentityMapForValidCountsOnly)
{
    struct Case
    {
        int numSources, numDests;
        std::vector<int> expected;
    };
    const Case cases[] = {
        { 2, 6, { 0, 1, -1, -1, -1, -1 } },
        { 8, 2, { 0, 1 } },
        { 1, 2, { 0, -1 } },
        { 6, 8, { 0, 1, 2, 3, 4, 5, -1, -1 } },
        { 0, 2, { 0, 1 } },  // invalid: the stereo map stays
        { 2, 4, { 0, 1 } },
        { 2, 7, { 0, 1 } },
        { -3, 6, { 0, 1 } },
    };
    for (const auto& c : cases)
    {
        ChannelMap map;
        map.setup(c.numSources, c.numDests);
        EXPECT_EQ(sourcesOf(map), c.expected) << c.numSources << " -> " << c.numDests;
    }

    const ChannelMap unnamed;
    EXPECT_EQ(unnamed.getDeviceName(), "");
    EXPECT_EQ(unnamed.getNumSources(), 2);
    EXPECT_EQ(unnamed.getNumDests(), 2);
}

TEST(ChannelMap, RepeatedSetupKeepsAnEditedMapAndNewCountsRebuildIt)
{
    ChannelMap map;
    map.setup(2, 6);
    map.setSource(2, 0);
    map.setup(2, 6);
    EXPECT_EQ(sourcesOf(map), (std::vector<int> { 0, 1, 0, -1, -1, -1 }));
    map.setup(2, 8);
    EXPECT_EQ(sourcesOf(map), (std::vector<int> { 0, 1, -1, -1, -1, -1, -1, -1 }));
}

TEST(ChannelMap, SetSourceAcceptsOnlyExistingDestinationsAndSources)
{
    ChannelMap map("Device", 2, 2);
    map.setSource(1, 5);
    EXPECT_EQ(map.getSource(1), 1);
    map.setSource(6, 0);
    map.setSource(-1, 0);
    EXPECT_EQ(sourcesOf(map), (std::vector<int> { 0, 1 }));
    map.setSource(1, -1);
    EXPECT_EQ(map.getSource(1), -1);
}

TEST(ChannelMap, GetSourceOutsideTheMapIsSilence)
{
    const ChannelMap map("Device", 2, 2);
    for (int dest : { 2, 7, 100, -1, -2, -1000 })
        EXPECT_EQ(map.getSource(dest), -1) << dest;
}

TEST(ChannelMap, DuplicatesAreSharedNonNegativeSourcesOfMultiChannelDevices)
{
    struct Case
    {
        int numSources;
        std::vector<int> sources;
        bool duplicates;
    };
    const Case cases[] = {
        { 1, { 0, 0 }, false },
        { 2, { 0, 0 }, true },
        { 2, { 0, -1, -1, -1, -1, -1 }, false },
        { 2, { 1, 0 }, false },
        { 4, { 0, 1, 2, 3, -1, 2 }, true },
        { 8, { 7, 6, 5, 4, 3, 2, 1, 0 }, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(mapWithSources(c.numSources, c.sources).hasDuplicates(), c.duplicates) << ::testing::PrintToString(c.sources);
}

TEST(ChannelMap, MapElementsAreReadByTheLenientRules)
{
    struct Case
    {
        const char* xml;
        std::vector<int> expected; // empty: no map
    };
    const Case cases[] = {
        { R"(<Map Device="D" SourceChannels="2" DestinationChannels="6"> 1 0</Map>)", { 1, 0, -1, -1, -1, -1 } },
        { R"(<map Device="D" SourceChannels="2" DestinationChannels="2"> 1 0</map>)", { 1, 0 } },
        { R"(<Map Device="D" SourceChannels="2" DestinationChannels="2"> 5 0</Map>)", { 0, 0 } },
        { R"(<Map Device="D" SourceChannels="4" DestinationChannels="6"> 3  2 1</Map>)", { 3, 0, 2, 1, -1, -1 } },
        { R"(<Map Device="D" SourceChannels="4" DestinationChannels="2">	2
3 1 0</Map>)", { 2, 3 } },
        { R"(<Map Device="D" SourceChannels=" +2x" DestinationChannels="2"> -1 abc</Map>)", { -1, 0 } },
        { R"(<Map Device="D" SourceChannels="2" DestinationChannels="2"/>)", { 0, 1 } },
        { R"(<Map Device="D" SourceChannels="2" DestinationChannels="4"> 0 1</Map>)", {} },
        { R"(<Map Device="" SourceChannels="2" DestinationChannels="2"> 0 1</Map>)", {} },
        { R"(<Map SourceChannels="2" DestinationChannels="2"> 0 1</Map>)", {} },
        { R"(<Map Device="D" DestinationChannels="2"> 0 1</Map>)", {} },
        { R"(<Mapping Device="D" SourceChannels="2" DestinationChannels="2"> 0 1</Mapping>)", {} },
    };
    for (const auto& c : cases)
    {
        const auto map = parse(c.xml);
        if (c.expected.empty())
        {
            EXPECT_EQ(map, nullptr) << c.xml;
            continue;
        }
        ASSERT_NE(map, nullptr) << c.xml;
        EXPECT_EQ(map->getDeviceName(), "D");
        EXPECT_EQ(sourcesOf(*map), c.expected) << c.xml;
    }
}

TEST(ChannelMap, TheWrittenElementHoldsTheCountsAndOneNumberPerDestination)
{
    const auto stereo = ChannelMap("Card A", 2, 2).toXml();
    EXPECT_EQ(stereo->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader()),
              R"(<Map Device="Card A" SourceChannels="2" DestinationChannels="2"> 0 1</Map>)");
    EXPECT_EQ(ChannelMap("Card", 2, 6).toXml()->getAllSubText(), " 0 1 -1 -1 -1 -1");
}

TEST(ChannelMap, WritingAndReadingBackGivesAnEqualMap)
{
    const std::vector<ChannelMap> maps = {
        ChannelMap("Stereo", 2, 2),
        mapWithSources(2, { 1, 0, -1, -1, 0, 1 }),
        mapWithSources(1, { 0, 0, 0, 0, 0, 0, 0, 0 }),
        mapWithSources(12, { 11, 10, 9, 8, 7, 6, 5, 4 }),
        ChannelMap(juce::CharPointer_UTF8("Ger\xc3\xa4t \"<&>\""), 6, 8),
    };
    for (const auto& map : maps)
    {
        const auto text = map.toXml()->toString();
        const auto back = parse(text.toRawUTF8());
        ASSERT_NE(back, nullptr) << text;
        EXPECT_EQ(*back, map) << text;
    }
}
} // namespace
