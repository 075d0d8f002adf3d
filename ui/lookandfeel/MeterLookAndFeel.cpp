/*
 * Implements the meter's dark LookAndFeel_V2. The constructor sets a table of colour IDs once, and
 * the overrides draw tabs, tick boxes, slider text boxes and file browser rows from those colours
 * and from the goldenrod and lightGrey constants. Tab buttons have a fixed width, a black body and
 * an outline in the front or back outline colour. drawTabButtonText turns its text for tab bars at
 * the sides. drawToggleButton goes through the virtual drawRoundTickBox, so a subclass can change
 * the tick box alone.
 */
#include "ui/lookandfeel/MeterLookAndFeel.h"

#include "platform/os/PathCodec.h"

#include <algorithm>
#include <utility>

MeterLookAndFeel::MeterLookAndFeel()
{
    using namespace juce;
    // Colour IDs with their ARGB values, applied by the loop below; an ID listed twice would keep
    // its last value.
    const std::pair<int, uint32> colours[] = {
        {Label::textColourId, lightGrey},
        {TextEditor::backgroundColourId, Colour::greyLevel(0.3f).getARGB()},
        {TextEditor::textColourId, lightGrey},
        {TextEditor::highlightColourId, 0xffffffff},
        {TextEditor::highlightedTextColourId, 0xff000000},
        {CaretComponent::caretColourId, 0xff000000},
        {HyperlinkButton::textColourId, 0xffffffff},
        {GroupComponent::outlineColourId, 0xff000000},
        {ToggleButton::textColourId, lightGrey},
        {TextButton::buttonColourId, 0xffffffff},
        {ComboBox::buttonColourId, 0xffffffff},
        {TabbedButtonBar::frontTextColourId, 0xffffffff},
        {TabbedButtonBar::tabTextColourId, 0xff808080},
        {TabbedButtonBar::frontOutlineColourId, 0xffffffff},
        {TabbedButtonBar::tabOutlineColourId, 0xff808080},
        {ProgressBar::foregroundColourId, goldenrod},
    };
    for (const auto& [id, argb] : colours)
        setColour(id, Colour(argb));
}

int MeterLookAndFeel::getTabButtonBestWidth(juce::TabBarButton&, int)
{
    // Every tab is 100 pixels wide, whatever its name or the bar's depth.
    return 100;
}

void MeterLookAndFeel::fillTabButtonShape(juce::TabBarButton& button, juce::Graphics& g, const juce::Path& path,
                                          bool, bool)
{
    using juce::TabbedButtonBar;
    const bool front = button.isFrontTab();
    // Back tabs are black at 90% alpha, so a little of what lies behind them shows through.
    g.setColour(front ? juce::Colours::black : juce::Colours::black.withMultipliedAlpha(0.9f));
    g.fillPath(path);

    const auto outlineId = front ? TabbedButtonBar::frontOutlineColourId : TabbedButtonBar::tabOutlineColourId;
    // A disabled tab's outline is at half alpha. The front tab's outline is also thicker, 3 pixels
    // against 2.
    g.setColour(button.findColour(outlineId, false).withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f));
    g.strokePath(path, juce::PathStrokeType(front ? 3.0f : 2.0f));
}

void MeterLookAndFeel::drawTabAreaBehindFrontButton(juce::TabbedButtonBar&, juce::Graphics& g, int w, int h)
{
    // A 2-pixel light grey strip along the bottom of the bar, behind the front button.
    g.setColour(juce::Colour(lightGrey));
    g.fillRect(0, h - 2, w, 2);
}

void MeterLookAndFeel::drawTabButtonText(juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver,
                                         bool isMouseDown)
{
    using juce::TabbedButtonBar;
    const auto area = button.getTextArea().toFloat();
    float length = area.getWidth();
    float depth = area.getHeight();
    const auto orientation = button.getTabbedButtonBar().getOrientation();
    // On vertical bars the text runs along the button's height, so length and depth swap before
    // the font size is taken from depth.
    if (button.getTabbedButtonBar().isVertical())
        std::swap(length, depth);

    // The font height is 60% of the depth: a text area 20 pixels deep gives a 12-pixel font.
    juce::Font font(depth * 0.6f, juce::Font::bold);
    font.setUnderline(button.hasKeyboardFocus(false));

    const float halfPi = juce::MathConstants<float>::halfPi;
    juce::AffineTransform t;
    // Left tabs read from bottom to top: turning by −π/2 and moving to the area's bottom left puts
    // the text's start there. Right tabs turn the other way from the top right. Top and bottom
    // tabs are only moved.
    if (orientation == TabbedButtonBar::TabsAtLeft)
        t = t.rotated(-halfPi).translated(area.getX(), area.getBottom());
    else if (orientation == TabbedButtonBar::TabsAtRight)
        t = t.rotated(halfPi).translated(area.getRight(), area.getY());
    else
        t = t.translated(area.getX(), area.getY());

    // A colour set on the button wins over the look and feel's; without either, contrast.
    juce::Colour colour;
    // The front tab uses frontTextColourId and the others use tabTextColourId, but only where the
    // button or this look and feel set that colour.
    if (button.isFrontTab() && (button.isColourSpecified(TabbedButtonBar::frontTextColourId)
                                || isColourSpecified(TabbedButtonBar::frontTextColourId)))
        colour = button.findColour(TabbedButtonBar::frontTextColourId);
    else if (button.isColourSpecified(TabbedButtonBar::tabTextColourId)
             || isColourSpecified(TabbedButtonBar::tabTextColourId))
        colour = button.findColour(TabbedButtonBar::tabTextColourId);
    else
        colour = button.getTabBackgroundColour().contrasting();

    // Enabled tabs are drawn at 80% alpha, and at full alpha under the mouse or while pressed.
    // Disabled tabs are drawn at 30%.
    const float alpha = button.isEnabled() ? ((isMouseOver || isMouseDown) ? 1.0f : 0.8f) : 0.3f;
    g.setColour(colour.withMultipliedAlpha(alpha));
    g.setFont(font);
    g.addTransform(t);
    // At most depth/12 lines and at least one: a depth of 24 allows two.
    g.drawFittedText(button.getButtonText().trim(), 0, 0, (int) length, (int) depth, juce::Justification::centred,
                     std::max(1, ((int) depth) / 12));
}

juce::Label* MeterLookAndFeel::createSliderTextBox(juce::Slider& slider)
{
    auto* label = LookAndFeel_V2::createSliderTextBox(slider);
    // A light blue highlight in the slider's text box, in place of the white the constructor sets
    // for text editors.
    label->setColour(juce::TextEditor::highlightColourId, juce::Colour(0xffadd8e6));
    return label;
}

void MeterLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool isMouseOver,
                                        bool isButtonDown)
{
    // The text is 75% of the button's height, at most 15. For example, a 16-pixel button gives 12
    // and a tick box of 13.2, rounded to 13.
    const float fontSize = std::min(15.0f, (float) button.getHeight() * 0.75f);
    const float tick = fontSize * 1.1f;

    // The box starts 4 pixels in and is centred vertically: on a 16-pixel button, y = round((16 −
    // 13.2) × 0.5) = 1.
    drawRoundTickBox(g, button, 4, juce::roundToInt(((float) button.getHeight() - tick) * 0.5f),
                     juce::roundToInt(tick), juce::roundToInt(tick), button.getToggleState(), button.isEnabled(),
                     isMouseOver, isButtonDown);

    g.setColour(button.findColour(juce::ToggleButton::textColourId));
    g.setFont(g.getCurrentFont().withHeight(fontSize));
    if (!button.isEnabled())
        g.setOpacity(0.5f);

    // The text starts at tick + 5, which is one pixel past the box's right edge because the box
    // starts at x 4. It stops 2 pixels short of the right side, and nothing is drawn when no width
    // is left.
    const int textX = (int) tick + 5;
    const int textWidth = button.getWidth() - textX - 2;
    if (textWidth > 0)
        g.drawFittedText(button.getButtonText(), textX, 0, textWidth, button.getHeight(),
                         juce::Justification::centredLeft, 10);
}

void MeterLookAndFeel::drawRoundTickBox(juce::Graphics& g, juce::Component&, int x, int y, int w, int h,
                                        bool ticked, bool isEnabled, bool isMouseOver, bool isButtonDown)
{
    // The sphere's diameter is 70% of w, or 80% under the mouse. It is centred vertically in h but
    // starts at x.
    const float d = (float) w * (isMouseOver ? 0.8f : 0.7f);
    const juce::Colour colour((ticked && isEnabled) ? goldenrod : 0xffffffffu);

    juce::Colour base = colour.withMultipliedSaturation(1.3f);
    if (isButtonDown)
        base = base.contrasting(0.2f);
    else if (isMouseOver)
        base = base.contrasting(0.1f);

    // The outline thickness handed to drawGlassSphere is 0.5 at rest, 1.1 when hovered or pressed,
    // and 0.3 when disabled.
    const float outline = isEnabled ? ((isButtonDown || isMouseOver) ? 1.1f : 0.5f) : 0.3f;
    const float top = (float) y + ((float) h - d) / 2.0f;
    drawGlassSphere(g, (float) x, top, d, base, outline);

    if (ticked)
    {
        g.setColour(isEnabled ? juce::Colours::black : juce::Colour(0xff808080));
        // The dot is half the sphere's diameter and starts d/4 in from x. Its top is at y + (h −
        // d/2)/2, so its centre is the sphere's centre on both axes.
        g.fillEllipse((float) x + d / 4.0f, (float) y + ((float) h - d / 2.0f) / 2.0f, d / 2.0f, d / 2.0f);
    }
}

void MeterLookAndFeel::drawFileBrowserRow(juce::Graphics& g, int width, int height, const juce::File& file,
                                          const juce::String& filename, juce::Image* icon,
                                          const juce::String& fileSizeDescription, const juce::String& fileTimeDescription,
                                          bool isDirectory, bool isItemSelected, int itemIndex,
                                          juce::DirectoryContentsDisplayComponent& display)
{
    namespace codec = kestal::pathcodec;
    // The name is converted from its native form and made displayable by the path codec. It is
    // then given back to JUCE as UTF-8 with its byte length. Every other argument passes through
    // unchanged.
    const auto shown = codec::forDisplay(codec::fromNative(filename.toStdString()));
    LookAndFeel_V2::drawFileBrowserRow(g, width, height, file, juce::String::fromUTF8(shown.data(), int(shown.size())), icon,
                                       fileSizeDescription, fileTimeDescription, isDirectory, isItemSelected, itemIndex,
                                       display);
}
