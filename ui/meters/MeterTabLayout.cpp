/*
 * Computes every control's rectangle on the meters page from the page's size and the inputs,
 * without touching any component except through placeMeters. While the page is visible, it fixes
 * the meter area, has placeMeters place the display and report each meter's bars, then hangs the
 * reset buttons, long-term readout and power button off those bars. The LRA readout, label, reset
 * and log toggle are placed every time, on the power button's vertical centre; when hidden, that
 * centre comes from the bounds passed in.
 */
#include "ui/meters/MeterTabLayout.h"

#include <algorithm>

namespace
{
constexpr int lraReadoutWidth = 90, lraReadoutHeight = 25;
constexpr int resetButtonSize = 30;

int round(float x)
{
    return juce::roundToInt(x);
}
} // namespace

MeterTabLayout layoutMeterTab(const MeterTabInputs& in)
{
    const int w = in.width, h = in.height;
    MeterTabLayout out;
    out.powerButton = in.powerButton;
    out.longTermReadout = in.longTermReadout;

    if (in.visible)
    {
        out.metersPlaced = true;
        out.longTermReadout.setSize(round(0.55f * (float) lraReadoutWidth), 20);
        // At least 30 px, so reset buttons at mx − 22 stay on the page: w = 800 gives 16, raised
        // to 30.
        const int mx = std::max(round(0.02f * (float) w), 30);
        const int my = round(0.02f * (float) h);
        // Leaves room below for the power button and a 10 px gap.
        out.meterArea = {mx, my, w - 3 * mx, round(0.99f * (float) (h - my - in.powerButton.getHeight() - 10))};

        std::array<juce::Rectangle<int>, numMeters> bars{};
        // Without placeMeters every bar stays empty, and each reset button sits at my − 15 (half
        // of 0 − 30).
        if (in.placeMeters)
            bars = in.placeMeters(out.meterArea);
        for (int i = 0; i < numMeters; ++i)
        {
            const auto& a = bars[(size_t) i];
            // Bars are relative to the meter area, so my is added back.
            out.resetButtons[(size_t) i] = {mx - 22, my + a.getY() + (a.getHeight() - resetButtonSize) / 2,
                                            resetButtonSize, resetButtonSize};
        }
        const auto& loudness = bars[bs1770Meter];
        out.longTermReadout.setPosition(mx + out.meterArea.getWidth(),
                                        my + loudness.getY() + (loudness.getHeight() - out.longTermReadout.getHeight()) / 2);
        out.powerButton.setPosition(round(0.5f * (float) w) - round(0.5f * (float) in.powerButton.getWidth()),
                                    my + out.meterArea.getHeight());
    }

    // The power button's vertical centre as a share of the page; a page of no height has none.
    const float rel = h > 0 ? (float) (out.powerButton.getY() + out.powerButton.getHeight() / 2) / (float) h : 0.0f;
    // Rounds back to the power button's centre: a button at y 500, 32 high, on a 600 px page gives
    // 516.
    const int line = round((float) h * rel);
    // 25 high, spanning line − 12 to line + 13.
    out.lraReadout = {round(0.15f * (float) w), line - 12, lraReadoutWidth, lraReadoutHeight};
    out.lraLabel = {out.lraReadout.getRight() + 10, line - lraReadoutHeight / 2, in.lraLabelWidth, lraReadoutHeight};
    out.logToggle = juce::Rectangle<int>(in.logToggleSize.x, in.logToggleSize.y)
                        .withCentre({round(0.8f * (float) w), round(rel * (float) h)});
    // A 25 px square just left of the readout.
    out.lraReset = {out.lraReadout.getX() - lraReadoutHeight, out.lraReadout.getY(), lraReadoutHeight, lraReadoutHeight};
    return out;
}
