#include "engine/processor/MeterTable.h"

#include <iterator>

namespace
{
constexpr std::uint32_t goldenrod = 0xffdaa520;
constexpr std::uint32_t cyan = 0xff00ffff;
constexpr std::uint32_t red = 0xffff0000;

const char* const surroundChannelNames[] = { "Lf", "Rf", "C", "LFE", "Ls", "Rs", "Lb", "Rb" };
const char* const stereoChannelNames[] = { "L", "R" };

struct Units
{
    const char* absolute;
    const char* relative;
};

const Units meterUnits[numMeters] = {
    { "dB", "dBR" }, { "LKFS", "LK" }, { "LKFS", "LK" }, { "dBFS", "dBFS" }, { "dBFS", "dBFS" }, { "dBFS", "dBFS" },
};

bool isMeter(int meter)
{
    return meter >= 0 && meter < numMeters;
}
} // namespace

const MeterDescription meterTable[numMeters] = {
    { 0, 0, goldenrod, cyan, "CBS", 0 },
    { 1, 0, goldenrod, cyan, "ITU BS.1770 Momentary", 0 },
    { 2, 0, goldenrod, cyan, "ITU BS.1770", 0 },
    { 3, 1, goldenrod, red, "VU", 0 },
    { 4, 1, goldenrod, cyan, "PPM", 0 },
    { 5, 1, red, red, "Reconstructed Peak", 1 },
};

const char* getMeterUnits(int meter, int scaleMode)
{
    if (!isMeter(meter))
        return "";
    return scaleMode == 1 ? meterUnits[meter].relative : meterUnits[meter].absolute;
}

juce::String getMeterTitle(int meter, int bs1770Mode)
{
    if (!isMeter(meter))
        return {};

    juce::String title(meterTable[meter].title);
    if (meter == bs1770Meter && bs1770Mode == 0)
        title << "-1";
    else if (meter == bs1770Meter && bs1770Mode == 1)
        title << " Short Term & Integrated";
    return title;
}

const char* getChannelName(int channel, int numChannels)
{
    if (numChannels > 2)
        return channel >= 0 && channel < (int) std::size(surroundChannelNames) ? surroundChannelNames[channel] : "";
    return channel >= 0 && channel < (int) std::size(stereoChannelNames) ? stereoChannelNames[channel] : "";
}
