/*
 * Answers each meter's rectangle from the stored layout and builds fresh layouts from the current
 * settings, or from fixed defaults when no Settings was given.
 */
#include "ui/scale/MeterBox.h"

#include "engine/settings/Settings.h"

MeterBox::MeterBox(Processor* p, Settings* s) : processor(p), settings(s) {}

MeterBox::~MeterBox() = default;

juce::Rectangle<int> MeterBox::getMeterArea(int meter) const
{
    // An index outside the meters gives an empty rectangle instead of reading past the arrays.
    if (meter < 0 || meter >= numMeters)
        return {};
    return laidOut.component.meters[(size_t) meter];
}

juce::Rectangle<int> MeterBox::getChannelArea(int meter) const
{
    if (meter < 0 || meter >= numMeters)
        return {};
    // The bounding box of the meter's bars; a row with no bars gives an empty one.
    return laidOut.component.channels[(size_t) meter].getBounds();
}

MeterLayout MeterBox::layout(juce::Rectangle<int> area, juce::Rectangle<int> windowArea, int orientation,
                             int heightArgument, double scaleFactor) const
{
    // Defaults used only when settings is null.
    int channelCount = 2, bs1770Mode = 1, scaleRange = 1, scaleMode = 0;
    if (settings != nullptr)
    {
        channelCount = settings->getChannelCount();
        bs1770Mode = settings->getBs1770Mode();
        scaleRange = settings->getScaleRange();
        scaleMode = settings->scaleMode.load();
    }
    MeterLayout l = makeMeterLayout(area, windowArea, channelCount, bs1770Mode, scaleRange, scaleMode, heightArgument,
                                    scaleFactor);
    // makeMeterLayout takes no orientation, so it is stored afterwards.
    l.orientation = orientation;
    return l;
}
