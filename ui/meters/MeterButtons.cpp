/*
 * Builds the meters page's two buttons. PowerButton parses the embedded SVG once, when it is made,
 * into a Drawable that DrawableButton paints over the button's colour; each click flips its toggle
 * state, which picks the off or on colour. ResetButton paints itself: each paint builds the arrows
 * in a unit square and scales them to the button's current size.
 */
#include "ui/meters/MeterButtons.h"

#include "ui/lookandfeel/MeterLookAndFeel.h"

namespace
{
// A circle of radius 72.7 around (87.7, 113), open at the top, with the bar through the opening.
constexpr const char* powerSymbolSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="177px" height="202px" viewBox="-0.8 -0.5 177 202">)"
    R"(<path fill="none" stroke="#000000" stroke-width="30" stroke-linecap="round" )"
    R"(d="M33.7,64.3C22.1,77.2,15,94.3,15,113c0,40.1,32.5,72.7,72.7,72.7c40.1,0,72.7-32.5,72.7-72.7c0-18.7-7.1-35.8-18.7-48.7"/>)"
    R"(<line fill="none" stroke="#000000" stroke-width="30" stroke-linecap="round" x1="87.8" y1="15" x2="87.8" y2="113"/>)"
    R"(</svg>)";
} // namespace

PowerButton::PowerButton() : juce::DrawableButton("PowerButton", juce::DrawableButton::ImageOnButtonBackground)
{
    // If either the parse or the conversion fails, no image is set; the button still toggles, only
    // without a symbol.
    if (auto svg = juce::parseXML(powerSymbolSvg))
        if (auto symbol = juce::Drawable::createFromSVG(*svg))
            setImages(symbol.get());
    // JUCE flips the state before listeners run, so MeterTab::buttonClicked reads the new state.
    setClickingTogglesState(true);
    setColour(juce::TextButton::buttonColourId, juce::Colours::white);
    // With ImageOnButtonBackground the background uses buttonColourId while off and
    // buttonOnColourId while toggled on.
    setColour(juce::TextButton::buttonOnColourId, juce::Colour(MeterLookAndFeel::goldenrod));
}

ResetButton::ResetButton() : juce::Button("MeterResetButton")
{
}

juce::Path ResetButton::makeSymbol()
{
    constexpr float pi = juce::MathConstants<float>::pi;
    juce::Path path;
    // Arcs measured clockwise from 12 o'clock: the lower half, then over the top.
    path.addCentredArc(0.5f, 0.5f, 0.25f, 0.25f, 0.0f, 0.6f * pi, 1.3f * pi, true);
    const auto p = path.getCurrentPosition();
    path.lineTo(p.x, p.y + 0.2f);
    // Back at the arc's end, so the second stroke of the head starts at the tip instead of at the
    // end of the first stroke.
    path.startNewSubPath(p);
    path.lineTo(p.x + 0.2f, p.y - 0.1f);

    // The same arc half a turn on, with its head's offsets negated, so the symbol looks the same
    // turned upside down.
    path.addCentredArc(0.5f, 0.5f, 0.25f, 0.25f, 0.0f, 1.6f * pi, 2.3f * pi, true);
    const auto q = path.getCurrentPosition();
    path.lineTo(q.x, q.y - 0.2f);
    path.startNewSubPath(q);
    path.lineTo(q.x - 0.2f, q.y + 0.1f);
    return path;
}

void ResetButton::paintButton(juce::Graphics& g, bool isMouseOver, bool isButtonDown)
{
    // s is the share of the button the symbol fills.
    const float s = isButtonDown ? 0.8f : (isMouseOver ? 1.0f : 0.9f);
    const float w = (float) getWidth(), h = (float) getHeight();
    // Scale first, then shift by half the space left over to keep it centred: w = 30 and s = 0.9
    // give a 27 px symbol offset by 1.5 px.
    const auto toButton = juce::AffineTransform::scale(s * w, s * h).translated((1.0f - s) / 2.0f * w,
                                                                               (1.0f - s) / 2.0f * h);
    juce::Path symbol = makeSymbol();
    symbol.applyTransform(toButton);
    g.setColour(juce::Colours::white);
    // The stroke follows the width only: a 30 px button gets a 3.3 px line.
    g.strokePath(symbol, juce::PathStrokeType(0.11f * w, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
}
