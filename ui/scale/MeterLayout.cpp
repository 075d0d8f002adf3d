/*
 * Builds the display's geometry. One row is stacked per meter: each per-channel row takes a fifth
 * of the height, and the other rows share what is left. The stack is centred, and each row is
 * filled with its bars. makeMeterLayout does this twice, for the component area and for the window
 * area, and adds each meter's scale and the title font. Bars stay relative to their row until
 * makeChannelsRelativeToArea shifts them.
 */
#include "ui/scale/MeterLayout.h"

#include <algorithm>

namespace
{
int round(float x)
{
    return juce::roundToInt(x);
}

bool isPerChannel(int meter)
{
    return meterTable[meter].perChannel != 0;
}

int countRows(bool perChannel)
{
    return (int) std::count_if(std::begin(meterTable), std::end(meterTable),
                               [perChannel](const MeterDescription& row) { return (row.perChannel != 0) == perChannel; });
}

// The bars of one row of w × h: a block of `blockFraction` × h from `startFraction` × h below the
// row's top, shared equally by n bars, each with a pixel row of gap below it.
juce::RectangleList<int> layoutBars(int w, int h, int n)
{
    // A single bar gets a narrow band lower in the row; several bars share a taller band.
    const float blockFraction = n == 1 ? 0.2f : 0.59f;
    const float startFraction = n == 1 ? 0.27f : 0.18f;
    // Integer share: h = 100 and n = 2 give pitch 29 and top 18, so the bars are 28 high at y 18
    // and 47, with row 46 left empty.
    const int pitch = round((float) h * blockFraction) / n;
    const int top = round((float) h * startFraction);
    const int x = round((float) w * 0.04f);
    const int width = round((float) w * 0.94f);

    juce::RectangleList<int> bars;
    for (int k = 0; k < n; ++k)
    {
        const juce::Rectangle<int> bar(x, top + k * pitch, width, pitch - 1);
        // Added one by one: a list merges rectangles that touch, and these must stay apart.
        if (bar.getWidth() >= 1 && bar.getHeight() >= 1)
            bars.addWithoutMerging(bar);
    }
    return bars;
}
} // namespace

int barsOfMeter(int meter, int channelCount)
{
    return isPerChannel(meter) ? channelCount : 1;
}

MeterRectSet layoutStackedRows(int width, int height, int channelCount)
{
    // Counted once per process.
    static const int numPerChannel = countRows(true);
    static const int numMono = countRows(false);
    const int perChannelHeight = round((float) height * 0.2f);
    // The remainder of this division is left over, and the centring step splits it.
    const int monoHeight = (height - perChannelHeight * numPerChannel) / numMono;

    MeterRectSet set;
    int y = 0;
    for (int m = 0; m < numMeters; ++m)
    {
        const int h = isPerChannel(m) ? perChannelHeight : monoHeight;
        set.meters[(size_t) m] = {0, y, width, h};
        y += h;
    }
    // Half of what the rows leave unused goes above the stack.
    const int centring = (height - y) / 2;
    for (int m = 0; m < numMeters; ++m)
    {
        auto& row = set.meters[(size_t) m];
        row.translate(0, centring);
        // Bars are made relative to their row's own corner.
        set.channels[(size_t) m] = layoutBars(row.getWidth(), row.getHeight(), barsOfMeter(m, channelCount));
    }
    return set;
}

void makeChannelsRelativeToArea(MeterRectSet& set)
{
    // Shifting by the row's position makes each bar relative to the whole area.
    for (int m = 0; m < numMeters; ++m)
        set.channels[(size_t) m].offsetAll(set.meters[(size_t) m].getPosition());
}

std::array<MeterScale, numMeters> makeMeterScales(int scaleRange, int scaleMode)
{
    std::array<MeterScale, numMeters> scales;
    for (int m = 0; m < numMeters; ++m)
        scales[(size_t) m] = getMeterScale(m, scaleRange, scaleMode);
    return scales;
}

juce::Font makeTitleFont(int height, double scaleFactor)
{
    // The font height grows in proportion to both heightArgument and scaleFactor.
    return makeScaleFont((float) ((double) height * 0.02627 * scaleFactor), juce::Font::bold);
}

MeterLayout makeMeterLayout(juce::Rectangle<int> area, juce::Rectangle<int> windowArea, int channelCount,
                            int bs1770Mode, int scaleRange, int scaleMode, int heightArgument, double scaleFactor)
{
    MeterLayout l;
    l.area = area;
    l.windowArea = windowArea;
    l.channelCount = channelCount;
    l.bs1770Mode = bs1770Mode;
    // Only the areas' sizes matter: rectangles are relative to each area's corner.
    l.component = layoutStackedRows(area.getWidth(), area.getHeight(), channelCount);
    // The same formulas again, on the window area's size.
    l.window = layoutStackedRows(windowArea.getWidth(), windowArea.getHeight(), channelCount);
    l.scales = makeMeterScales(scaleRange, scaleMode);
    l.titleFont = makeTitleFont(heightArgument, scaleFactor);
    return l;
}
