#include "ui/app/AppWindow.h"

#include "KestalResources.h"
#include "engine/processor/Processor.h"
#include "engine/settings/Settings.h"
#include "ui/app/WindowBounds.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr int tabBarDepth = 30;
constexpr int stripHeight = 18;
} // namespace

AppWindowContent::AppWindowContent(juce::Component& window, Settings& settings, Processor& processor, LogFile& log,
                                   AudioInputList& inputs)
    : tabBox(window, settings, processor, log, inputs)
{
    sponsorLabel.setFont(sponsorLabel.getFont().boldened());
    addAndMakeVisible(sponsorLabel);
    addAndMakeVisible(sponsorLink);
    addAndMakeVisible(tabBox);
    logo = juce::ImageCache::getFromMemory(KestalResources::logo_png, KestalResources::logo_pngSize);
}

void AppWindowContent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black);
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    g.drawImageWithin(logo, getWidth() - 200, 3, 200, 2 * tabBarDepth, juce::RectanglePlacement::centred);
}

SponsorStrip layoutSponsorStrip(int width, int height, int tabBottom, int labelWidth, int linkWidth)
{
    const int y = tabBottom + (height - tabBottom - stripHeight) / 2;
    SponsorStrip strip;
    strip.label = {(width - labelWidth - linkWidth) / 2, y, labelWidth, stripHeight};
    strip.labelVisible = strip.label.getX() >= 0;
    const int linkX = strip.labelVisible ? strip.label.getRight() : (width - linkWidth) / 2;
    strip.link = {linkX, y, linkWidth, stripHeight};
    return strip;
}

void AppWindowContent::resized()
{
    const int w = getWidth(), h = getHeight();
    tabBox.setBounds(0, 20, w, h - 44);

    const juce::Font labelFont = sponsorLabel.getFont();
    const int labelWidth = (int) std::ceil(labelFont.getStringWidthFloat(sponsorLabel.getText()));
    sponsorLink.setFont(labelFont.withHeight(14.4f).withStyle(labelFont.getStyleFlags() | juce::Font::underlined),
                        false, juce::Justification::centred);
    sponsorLink.setSize(sponsorLink.getWidth(), stripHeight);
    sponsorLink.changeWidthToFitText();

    const SponsorStrip strip = layoutSponsorStrip(w, h, tabBox.getBottom(), labelWidth, sponsorLink.getWidth());
    sponsorLabel.setBounds(strip.label);
    sponsorLabel.setVisible(strip.labelVisible);
    sponsorLink.setBounds(strip.link);
}

// The window goes on the desktop only once it is set up: on Linux each change of title bar,
// resizability or constrainer re-creates a window that is already there, and JUCE maps every
// window it re-creates, shown or not.
AppWindow::AppWindow(Processor& processor, LogFile& log, Settings& store, AudioInputList& inputs)
    : juce::DocumentWindow("Kestal Loudness Meter", juce::Colour(0xffd3d3d3), juce::DocumentWindow::allButtons,
                           false),
      settings(store)
{
    setUsingNativeTitleBar(true);
    setResizable(true, false);
    centreOnMainDisplay();
    restoreStoredBounds();

    setContentOwned(new AppWindowContent(*this, settings, processor, log, inputs), false);

    // A start at construction ("Autostart") has reset the filters itself; they are never reset
    // under a running Processor thread.
    if (processor.getState() != Processor::running)
        processor.resetFilters();

    // Only the user's dragging is held to the larger minimum: stored bounds are not.
    constrainer = std::make_unique<juce::ComponentBoundsConstrainer>();
    constrainer->setMinimumSize(minimumDragSize, minimumDragSize);
    setConstrainer(constrainer.get());

    addToDesktop();
    remembering = true;
}

AppWindow::~AppWindow()
{
    remembering = false;
    settings.windowBoundaries = getWindowStateAsString();
    setConstrainer(nullptr);
    constrainer.reset();
    clearContentComponent();
}

void AppWindow::centreOnMainDisplay()
{
    juce::Rectangle<int> area(0, 0, defaultWidth, defaultHeight);
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        area = display->userArea;
    setBounds(area.getX() + area.getWidth() / 2 - defaultWidth / 2,
              area.getY() + area.getHeight() / 2 - defaultHeight / 2, defaultWidth, defaultHeight);
}

// Before anything is laid out at them: stored bounds larger than the screen would have the
// pages allocate images of their size.
void AppWindow::restoreStoredBounds()
{
    std::vector<juce::Rectangle<int>> userAreas;
    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
        userAreas.push_back(display.userArea);
    restoreWindowStateFromString(fitWindowState(settings.windowBoundaries, userAreas, minimumSize));
}

void AppWindow::rememberBounds()
{
    if (remembering)
        settings.windowBoundaries = getWindowStateAsString();
}

void AppWindow::moved()
{
    juce::DocumentWindow::moved();
    rememberBounds();
}

void AppWindow::resized()
{
    if (getWidth() < minimumSize || getHeight() < minimumSize)
    {
        setSize(std::max(getWidth(), minimumSize), std::max(getHeight(), minimumSize));
        return; // setSize has laid the window out at its new size
    }
    juce::DocumentWindow::resized();
    rememberBounds();
}

void AppWindow::closeButtonPressed()
{
    juce::JUCEApplicationBase::quit();
}

TabBox& AppWindow::getTabBox()
{
    return static_cast<AppWindowContent*>(getContentComponent())->getTabBox();
}
