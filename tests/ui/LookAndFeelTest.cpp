// The round glass tick box of the program's toggle buttons, and the file browser's rows, as drawn.

#include "engine/TemporaryHome.h"
#include "ui/lookandfeel/MeterLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
struct Drawn
{
    juce::Colour dot;   // centre of the sphere, where the tick's dot goes
    bool textDrawn;     // anything right of the box
};

Drawn drawToggle(MeterLookAndFeel& lf, int width, bool ticked, bool enabled)
{
    juce::ToggleButton button("Write to log file");
    button.setSize(width, 30);
    button.setToggleState(ticked, juce::dontSendNotification);
    button.setEnabled(enabled);
    juce::Image image(juce::Image::RGB, width, 30, true);
    {
        juce::Graphics g(image);
        lf.drawToggleButton(g, button, false, false);
    }
    // Font 15, box 16.5 → 16 pixels at (4, 7); the sphere 0.7 × 16 wide, its centre at (9.6, 15).
    Drawn drawn{image.getPixelAt(9, 15), false};
    for (int x = 26; x < width; ++x)
        for (int y = 0; y < 30; ++y)
            drawn.textDrawn |= image.getPixelAt(x, y).getBrightness() > 0.2f;
    return drawn;
}

TEST(LookAndFeel, RoundTickBoxStates)
{
    MessageThreadScope juce;
    MeterLookAndFeel lf;
    const auto grey = [](juce::Colour c) { return c.getSaturation() < 0.1f; };

    const Drawn tickedEnabled = drawToggle(lf, 200, true, true);
    EXPECT_LT(tickedEnabled.dot.getBrightness(), 0.1f) << "black dot";
    EXPECT_TRUE(tickedEnabled.textDrawn);

    const Drawn tickedDisabled = drawToggle(lf, 200, true, false);
    EXPECT_TRUE(grey(tickedDisabled.dot));
    EXPECT_NEAR(tickedDisabled.dot.getBrightness(), 0.5f, 0.05f) << "grey dot";

    const Drawn unticked = drawToggle(lf, 200, false, true);
    EXPECT_GT(unticked.dot.getBrightness(), 0.6f) << "no dot on the white sphere";

    // Narrower than the box and its margin: the box alone.
    EXPECT_FALSE(drawToggle(lf, 26, true, true).textDrawn);
}

TEST(LookAndFeel, TickedSphereIsGoldenrod)
{
    MessageThreadScope juce;
    MeterLookAndFeel lf;
    juce::ToggleButton button;
    juce::Image image(juce::Image::RGB, 40, 40, true);
    {
        juce::Graphics g(image);
        lf.drawRoundTickBox(g, button, 0, 0, 40, 40, true, true, false, false);
    }
    // Between the dot (radius 7) and the sphere's edge (radius 14), left of the centre.
    const juce::Colour ring = image.getPixelAt(4, 20);
    EXPECT_GT(ring.getRed(), ring.getBlue() + 60) << ring.toDisplayString(false);
    EXPECT_NEAR(ring.getHue(), juce::Colour(MeterLookAndFeel::goldenrod).getHue(), 0.05f);
}

/** A file browser's row with this name, as a look and feel draws it. */
juce::Image drawFileRow(juce::LookAndFeel& lf, const juce::String& filename)
{
    juce::TimeSliceThread thread("file list"); // not started: nothing is listed
    juce::DirectoryContentsList contents(nullptr, thread);
    juce::FileListComponent rows(contents);
    juce::Image image(juce::Image::RGB, 300, 22, true);
    {
        juce::Graphics g(image);
        lf.drawFileBrowserRow(g, image.getWidth(), image.getHeight(), juce::File(), filename, nullptr, "1 KB", "today", false,
                              false, 0, rows);
    }
    return image;
}

bool samePixels(const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}

// The "+" button's dialog lists a name that is not UTF-8 by its bytes (here Windows-1252's
// curly quote and dash, and a Latin-1 letter): its row shows the name as the page does, where
// JUCE's own drawing shows boxes and drops letters.
TEST(LookAndFeel, FileBrowserRowsShowNamesAsThePageDoes)
{
    MessageThreadScope juce;
    MeterLookAndFeel lf;
    juce::LookAndFeel_V2 plain;
    const auto bytes = juce::String(juce::CharPointer_UTF8("Don\x92t Stop \x96 \xc9" "cole.wav")); // as JUCE holds it
    const auto readable = juce::String::fromUTF8("Don\xe2\x80\x99t Stop \xe2\x80\x93 \xc3\x89" "cole.wav");
    EXPECT_TRUE(samePixels(drawFileRow(lf, bytes), drawFileRow(plain, readable)));
    EXPECT_FALSE(samePixels(drawFileRow(plain, bytes), drawFileRow(plain, readable))) << "JUCE's drawing differs";
    EXPECT_TRUE(samePixels(drawFileRow(lf, "plain.wav"), drawFileRow(plain, "plain.wav")));
}
} // namespace
