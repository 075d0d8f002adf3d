// The real program over a drop box on a share that misbehaves: a share that stops answering
// leaves the window answering, a share that refuses its listing is said to on the settings page,
// and what either holds is logged once it answers and may be read.

#include "analysis/AnalysisTestKit.h"
#include "common/TestShare.h"
#include "ui/settingstab/FolderPropertyComponent.h"

// Last: it brings X11's headers, whose names (None, Status) JUCE's and GoogleTest's use.
#include "AppRunKit.h"

namespace
{
using namespace analysistest;

int loggedRows()
{
    return csvRows(AnalysisLog::defaultLogFile().loadFileAsString()).size();
}

/** Until the log has n rows; false when the time runs out or the program ends first. */
bool waitForRows(int n, AppProcess& app)
{
    return within(analysisTimeoutMs, [&] { return loggedRows() >= n || app.waitForExit(1).has_value(); })
           && loggedRows() == n;
}

class DropBoxApp : public ProgramUnderX
{
protected:
    void deliver(const juce::File& folder, const juce::String& name)
    {
        const auto scratch = home.getFolder().getChildFile(name);
        writeWav(scratch, 48000, {sine(48000, 1000, 0.3, 0.5)});
        ASSERT_TRUE(scratch.moveFileTo(folder.getChildFile(name)));
    }

    /** Clicks one of the four tabs (meters, analysis, settings, sponsor) and waits until the page
        shows, or the share's guard has let it answer again: a page that shows only then waited
        for the share. Tabs are 100 pixels wide, each overlapping the one before by 11, in a bar
        30 high from y 20. */
    bool showPage(int tab, juce::Rectangle<int> bounds, TestShare& share)
    {
        return clickAndSee({bounds.getX() + 50 + 89 * tab, bounds.getY() + 35}, bounds, share);
    }

    /** Clicks and waits until the window changes, or the share's guard has let it answer again. */
    bool clickAndSee(juce::Point<int> at, juce::Rectangle<int> bounds, TestShare& share)
    {
        const auto before = settledScreen(x, bounds);
        if (!x.click(at.x, at.y))
            return false;
        return within(startTimeoutMs,
                      [&] { return share.guardFired() || differingPixels(x.grabScreen().getClippedImage(bounds), before) > 0; })
               && !share.guardFired();
    }

    void screenshot(juce::Rectangle<int> bounds, const char* name)
    {
        EXPECT_TRUE(XClient::savePng(settledScreen(x, bounds), juce::File(KESTAL_SCREENSHOT_DIR).getChildFile(name)));
    }
};
} // namespace

TEST_F(DropBoxApp, AShareThatStopsAnsweringOrRefusesItsListingLeavesTheWindowAnswering)
{
    TestShare share(home.getFolder().getChildFile("nas"), home.getFolder().getChildFile("mnt"));
    KESTAL_REQUIRE_TEST_SHARE(share);
    deliver(share.backing(), "a.wav");
    ASSERT_TRUE(writeSettings(home.getFolder(),
                              {{"Folder Watch", share.mountPoint().getFullPathName()}, {"Folder Watch Enabled", "1"}}));
    AppProcess app(home.getFolder(), server.displayName());
    const auto window = waitForWindow(app, x);
    ASSERT_TRUE(window.has_value()) << app.standardError();
    const auto bounds = x.getBounds(*window);
    ASSERT_TRUE(waitForRows(1, app)) << app.standardError();

    // The share stops answering; the clicks come once the program's look at it waits.
    ASSERT_TRUE(share.stopAnswering(30000));
    ASSERT_TRUE(share.waitForACallThatWaits());
    EXPECT_TRUE(showPage(2, bounds, share));
    EXPECT_TRUE(showPage(1, bounds, share));
    EXPECT_TRUE(showPage(2, bounds, share));
    // The settings page's Analysis section, collapsed at a first start, opened by its box.
    EXPECT_TRUE(clickAndSee({bounds.getX() + 17, bounds.getY() + 268}, bounds, share));
    // Not a check: the folder row once it has waited for its look (it says the folder does not answer).
    juce::Thread::sleep(FolderPropertyComponent::notAnsweringMs + 1500);
    screenshot(bounds, "settings-share-not-answering.png");
    EXPECT_FALSE(share.guardFired());
    ASSERT_TRUE(share.answerAgain());
    deliver(share.backing(), "b.wav");
    ASSERT_TRUE(waitForRows(2, app)) << app.standardError();

    // A share that the program may not list: the row says so; once it may, its delivery is logged.
    ASSERT_TRUE(share.refuseListing());
    deliver(share.backing(), "c.wav");
    juce::Thread::sleep(2500);
    screenshot(bounds, "settings-share-refused.png");
    EXPECT_EQ(loggedRows(), 2);
    ASSERT_TRUE(share.allowListing());
    ASSERT_TRUE(waitForRows(3, app)) << app.standardError();

    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(startTimeoutMs), std::optional<int>(0)) << app.standardError();
}
