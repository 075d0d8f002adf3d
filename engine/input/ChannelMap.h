#pragma once
// Which device channel feeds each measured channel of the live channel format.

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

/** One device's map from its channels (sources) onto the measured channels (destinations:
    stereo 2, 5.1 6 or 7.1 8, in the order L R C LFE Ls Rs Lb Rb). A negative source is
    silence; -1 is the only negative value the program writes. A plain copyable value. */
class ChannelMap
{
public:
    /** The stereo identity map with no device name. */
    ChannelMap();

    /** The identity map for the counts, named after the device. */
    ChannelMap(const juce::String& deviceName, int numSources, int numDests);

    /** Destinations may be 2, 6 or 8, and a device offers at least one channel. */
    static bool isValidDestinationCount(int numSources, int numDests);

    /** Rebuilds the identity map (destination d takes source d, or silence past the device's
        channels). Invalid counts change nothing, and so do the current counts, so that an
        edited map survives a repeated set-up. */
    void setup(int numSources, int numDests);

    /** True when two destinations take the same source; a one-channel device may feed any
        number of destinations, and any number may be silent. */
    bool hasDuplicates() const;

    /** Ignored unless the destination exists and the source is below the device's count. */
    void setSource(int dest, int source);

    /** The source of a destination; -1 (silence) for any destination outside the map. */
    int getSource(int dest) const noexcept;

    int getNumSources() const noexcept { return numSources; }
    int getNumDests() const noexcept { return numDests; }
    juce::String getDeviceName() const { return deviceName; }

    /** Reads a "Map" element; null for another tag, an empty device name or invalid counts. */
    static std::unique_ptr<ChannelMap> fromXml(const juce::XmlElement& element);

    /** Writes the "Map" element: device, counts and one " %d" per destination as text. */
    std::unique_ptr<juce::XmlElement> toXml() const;

    bool operator==(const ChannelMap& other) const;
    bool operator!=(const ChannelMap& other) const { return !(*this == other); }

private:
    std::vector<int> sources;
    int numSources = 0;
    int numDests = 0;
    juce::String deviceName;
};
