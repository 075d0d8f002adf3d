// The meters page in the real program, on an X server of the test's own, driven by hand: a
// device that goes away (a sink of the test PulseAudio server unloaded, a JACK server ended)
// leaves the power button off and the meters empty, nothing is recorded until the power button
// is pressed, and one press meters the device again once it is back; JACK servers refused for
// their rate or their period are metered once they run as asked, and the program goes on. A live
// log started on a full disk takes its lines once there is room.
// Run one at a time with the test script's other "Live" suites.

#include "common/SmallDisk.h"
#include "engine/JackTestServer.h"
#include "engine/JackTsanSuppressions.h"
#include "engine/LogBlocks.h"
#include "platform/PulseTestServer.h"
#include "ui/meters/MeterTabLayout.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>

#include "ProgramWindow.h"

namespace
{
constexpr int startTimeoutMs = 60000; // a sanitizer build on a loaded machine starts slowly
constexpr int settleTimeoutMs = 60000; // a guard: what the program does after a press, under a sanitizer
constexpr int metersTab = 0, settingsTab = 2;

/** The program's meters page on the screen, with the places its layout gives. */
struct MetersPage
{
    RunningProgram& program;
    juce::Rectangle<int> meters; // the display
    juce::Rectangle<int> power;

    explicit MetersPage(RunningProgram& p) : program(p)
    {
        const auto page = program.page();
        MeterTabInputs in;
        in.width = page.getWidth();
        in.height = page.getHeight();
        in.visible = true;
        const MeterTabLayout layout = layoutMeterTab(in);
        meters = layout.meterArea + page.getPosition();
        power = layout.powerButton + page.getPosition();
    }

    juce::Image screen() { return program.x.grabScreen(); }

    /** A press of the power button, once the program has handled it: it starts or stops audio
        on the click itself, so the button shows the outcome once it is drawn again. */
    bool pressPower()
    {
        return program.click(power.getCentreX(), power.getCentreY()) && program.x.waitUntilHandled(program.window, startTimeoutMs);
    }

    /** The power button's background is goldenrod while it is on, white while it is off. */
    bool powerLit()
    {
        const auto shot = screen();
        int lit = 0;
        for (int y = power.getY(); y < power.getBottom(); ++y)
            for (int x = power.getX(); x < power.getRight(); ++x)
            {
                const auto c = shot.getPixelAt(x, y);
                lit += c.getRed() > 150 && c.getBlue() < 110 && c.getRed() - c.getBlue() > 100 ? 1 : 0;
            }
        return lit > 20;
    }

    /** The display as drawn once two looks a moment apart agree. */
    juce::Image settledMeters() { return settledScreen(program.x, meters); }

    /** The display as first drawn, before anything is metered: its scales' light figures are
        there (the page alone is plain dark grey there). */
    juce::Image emptyMeters()
    {
        juce::Image drawn;
        within(startTimeoutMs, [&] {
            drawn = settledMeters();
            int light = 0;
            for (int y = 0; y < drawn.getHeight(); ++y)
                for (int x = 0; x < drawn.getWidth(); ++x)
                    light += drawn.getPixelAt(x, y).getBrightness() > 0.8f ? 1 : 0;
            return light > 100;
        });
        return drawn;
    }

    /** A message box of the program (another window with its title), once one is shown. */
    std::optional<Window> waitForBox()
    {
        std::optional<Window> box;
        within(settleTimeoutMs, [&] {
            for (Window w : program.x.findWindows(RunningProgram::title))
                if (w != program.window)
                    box = w;
            return box.has_value();
        });
        return box;
    }

    /** Waits for a message box of the program and closes it, as its OK would; false when none
        came. A screenshot of the screen with the box is saved first when `shotName` is given. */
    bool dismissBox(const char* shotName = nullptr)
    {
        const std::optional<Window> box = waitForBox();
        if (!box)
            return false;
        if (shotName != nullptr)
        {
            juce::Thread::sleep(300); // drawn
            XClient::savePng(screen(), juce::File(KESTAL_SCREENSHOT_DIR).getChildFile(shotName));
        }
        program.x.requestClose(*box);
        return within(settleTimeoutMs, [&] {
            const auto shown = program.x.findWindows(RunningProgram::title);
            return std::find(shown.begin(), shown.end(), *box) == shown.end();
        });
    }

    /** Clicks a tab until the page it shows has drawn its background where the meters are:
        a click that comes before the program takes input on its window is lost. */
    bool show(int tab)
    {
        return within(startTimeoutMs, [&] {
            program.click(program.tab(tab).x, program.tab(tab).y);
            return within(2000, [&] {
                // The display's dark background, or the light one of another page.
                const auto c = screen().getPixelAt(meters.getX() + 2, meters.getBottom() - 2);
                return tab == metersTab ? c.getBrightness() < 0.45f : c.getBrightness() > 0.55f;
            });
        });
    }

    bool running() { return !program.process.waitForExit(0).has_value(); }

    void save(const char* name)
    {
        XClient::savePng(screen().getClippedImage(program.bounds), juce::File(KESTAL_SCREENSHOT_DIR).getChildFile(name));
    }
};

std::vector<std::string> recorded()
{
    return pulsetest::sourcesRecordedBy(RunningProgram::title);
}

/** Under ThreadSanitizer the program runs JUCE's JACK device, whose own races the engine's
    runner suppresses too: the same suppressions for the program, for as long as this lives. */
struct JackTsanForProgram
{
#if defined(__SANITIZE_THREAD__)
    explicit JackTsanForProgram(const juce::File& folder)
    {
        const juce::File suppressions = folder.getChildFile("jack.supp");
        suppressions.replaceWithText(jackTsanSuppressions);
        const char* options = std::getenv("TSAN_OPTIONS");
        tsan = std::make_unique<jacktest::ScopedEnvironment>(
            "TSAN_OPTIONS", std::string(options != nullptr ? options : "") + ":suppressions="
                                + suppressions.getFullPathName().toStdString());
    }
    std::unique_ptr<jacktest::ScopedEnvironment> tsan;
#else
    explicit JackTsanForProgram(const juce::File&) {}
#endif
};

/** Milliseconds since `start`. */
juce::uint32 msSince(juce::uint32 start)
{
    return juce::Time::getMillisecondCounter() - start;
}

/** True while some port of ours takes the client's first output port. */
bool jackMetered(const std::string& client)
{
    juce::ChildProcess lsp;
    if (!lsp.start(juce::StringArray{"jack_lsp", "-c", juce::String(client) + ":out_1"}))
        return false;
    juce::StringArray lines;
    lines.addLines(lsp.readAllProcessOutput());
    lines.removeEmptyStrings();
    return lines.size() > 1; // the port, then every port connected to it
}
} // namespace

TEST(MeterTabAppLive, ADeviceThatGoesAwayLeavesTheMetersEmptyAndOnePressMetersItAgain)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    juce::Image idle; // the display before anything was metered
    const struct
    {
        const char* name;
        bool autostart; // metering from the start, and the device lost while the settings show
    } cases[] = {{"lost on the meters page", false}, {"lost on the settings page", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        AppRig rig;
        KESTAL_REQUIRE_RIG(rig);
        const std::string description = "KestalAppGone" + std::to_string(::getpid());
        pulsetest::ScopedNullSink sink("kestalAppGone", 48000, 2, description);
        ASSERT_TRUE(sink.loaded());
        pulsetest::ScopedSine sine(sink.name);
        const std::vector<std::string> monitor{sink.name + ".monitor"};
        juce::StringPairArray keys;
        keys.set("Wave-in device", description);
        keys.set("Autostart", c.autostart ? "1" : "0");
        writeProgramSettings(rig.home.getFolder(), keys);

        RunningProgram program(rig, startTimeoutMs);
        ASSERT_TRUE(program.shown()) << program.process.standardError();
        MetersPage page(program);
        if (!c.autostart)
        {
            idle = page.emptyMeters();
            ASSERT_TRUE(page.pressPower());
        }
        ASSERT_FALSE(idle.isNull());
        ASSERT_TRUE(within(startTimeoutMs, [&] { return recorded() == monitor; }));
        ASSERT_TRUE(within(settleTimeoutMs, [&] { return differingPixels(page.settledMeters(), idle) > 1000; }))
            << "the sine is metered";
        if (c.autostart)
        {
            ASSERT_TRUE(page.show(settingsTab));
        }

        // Unplugged, as it were (the sine first: the server would move it to another sink).
        sine.unload();
        sink.unload();
        ASSERT_TRUE(page.dismissBox()) << "the loss is told";
        if (c.autostart)
        {
            // Shown again, the page starts audio by itself: the device is not there to open.
            ASSERT_TRUE(page.show(metersTab));
            ASSERT_TRUE(page.dismissBox()) << "the failed start is told";
        }
        EXPECT_TRUE(within(settleTimeoutMs, [&] { return !page.powerLit(); }));
        EXPECT_TRUE(within(settleTimeoutMs, [&] { return differingPixels(page.settledMeters(), idle) == 0; }))
            << "no bar is left standing";
        page.save(c.autostart ? "meters-device-gone-autostart.png" : "meters-device-gone.png");

        // Back again: nothing records it until the power button is pressed, once.
        ASSERT_TRUE(sink.load());
        juce::Thread::sleep(1500);
        EXPECT_TRUE(recorded().empty());
        EXPECT_FALSE(page.powerLit());
        ASSERT_TRUE(page.pressPower());
        EXPECT_TRUE(within(settleTimeoutMs, [&] { return recorded() == monitor; }));
        EXPECT_TRUE(within(settleTimeoutMs, [&] { return page.powerLit(); }));
        EXPECT_EQ(program.quit(), std::optional<int>(0)) << program.process.standardError();
    }
}

TEST(MeterTabAppLive, JackServersRefusedThenRunAsAskedAreMeteredByOnePress)
{
    KESTAL_REQUIRE_JACK();
    AppRig rig;
    KESTAL_REQUIRE_RIG(rig);
    const std::vector<std::string> tone{"ramp:0.5", "ramp:0.25"};
    jacktest::PrivateServer server(44100, 480);
    ASSERT_TRUE(server.isRunning());
    ASSERT_TRUE(server.startTone("kestal_tone", tone));
    juce::StringPairArray keys;
    keys.set("Wave-in device", "kestal_tone");
    writeProgramSettings(rig.home.getFolder(), keys);
    const JackTsanForProgram tsan(rig.home.getFolder());

    RunningProgram program(rig, startTimeoutMs);
    ASSERT_TRUE(program.shown()) << program.process.standardError();
    MetersPage page(program);
    const juce::Image idle = page.emptyMeters();

    // Refused for its rate, then for its period; each time the server is run again as asked.
    for (const int period : {480, 512})
    {
        SCOPED_TRACE(period == 480 ? "44.1 kHz refused" : "512 frames refused");
        if (period != 480)
        {
            ASSERT_TRUE(server.restart(48000, period));
            ASSERT_TRUE(server.startTone("kestal_tone", tone));
        }
        ASSERT_TRUE(page.pressPower());
        ASSERT_TRUE(page.dismissBox()) << program.process.standardError();
        EXPECT_FALSE(page.powerLit());
        EXPECT_FALSE(jackMetered("kestal_tone"));

        ASSERT_TRUE(server.restart(48000, 480));
        ASSERT_TRUE(server.startTone("kestal_tone", tone));
        ASSERT_TRUE(page.pressPower());
        EXPECT_TRUE(within(settleTimeoutMs, [&] { return jackMetered("kestal_tone"); }));
        EXPECT_TRUE(within(settleTimeoutMs, [&] { return page.powerLit(); }));
        ASSERT_TRUE(page.running()) << program.process.standardError();
        ASSERT_TRUE(page.pressPower()); // off again
        EXPECT_TRUE(within(settleTimeoutMs, [&] { return !page.powerLit() && !jackMetered("kestal_tone"); }));
    }

    // The server going away while metering: the same as a device gone, and its restart is
    // metered by one press.
    ASSERT_TRUE(page.pressPower());
    ASSERT_TRUE(within(settleTimeoutMs, [&] { return jackMetered("kestal_tone") && page.powerLit(); }));
    server.stopServer();
    ASSERT_TRUE(page.dismissBox()) << "the loss is told";
    EXPECT_TRUE(within(settleTimeoutMs, [&] { return !page.powerLit(); }));
    EXPECT_TRUE(within(settleTimeoutMs, [&] { return differingPixels(page.settledMeters(), idle) == 0; }))
        << "no bar is left standing";
    ASSERT_TRUE(server.restart(48000, 480));
    ASSERT_TRUE(server.startTone("kestal_tone", tone));
    ASSERT_TRUE(page.pressPower());
    EXPECT_TRUE(within(settleTimeoutMs, [&] { return jackMetered("kestal_tone") && page.powerLit(); }));

    EXPECT_EQ(program.quit(), std::optional<int>(0)) << program.process.standardError();
}

namespace
{
/** A sound server stopped (SIGSTOP) while the program meters from it: a press of the power
    button, and a click on the settings tab right after it, are answered within a few seconds;
    the next start says that the server does not answer; woken, one press meters again. */
struct StalledServerCase
{
    const char* server;
    std::function<void()> pause, resume;
    std::function<bool()> metered;
    const char* noticeShot;
};

void pressThroughAStall(RunningProgram& program, const StalledServerCase& c)
{
    MetersPage page(program);
    const juce::Image idle = page.emptyMeters();
    ASSERT_TRUE(page.pressPower());
    ASSERT_TRUE(within(startTimeoutMs, c.metered));
    ASSERT_TRUE(within(settleTimeoutMs, [&] { return differingPixels(page.settledMeters(), idle) > 1000; }));

    c.pause();
    const juce::uint32 pressed = juce::Time::getMillisecondCounter();
    ASSERT_TRUE(program.click(page.power.getCentreX(), page.power.getCentreY()));
    program.click(program.tab(settingsTab).x, program.tab(settingsTab).y);
    const bool shown = within(settleTimeoutMs, [&] {
        return page.screen().getPixelAt(page.meters.getX() + 2, page.meters.getBottom() - 2).getBrightness() > 0.55f;
    });
    const juce::uint32 pressToPage = msSince(pressed);
    std::cout << c.server << " stopped: power pressed to settings page shown in " << pressToPage << " ms" << std::endl;
    EXPECT_TRUE(shown);
    EXPECT_LT(pressToPage, 8000u);

    // Back on the meters: nothing is measured, and a start is told the server does not answer.
    ASSERT_TRUE(page.show(metersTab));
    EXPECT_FALSE(page.powerLit());
    const juce::uint32 started = juce::Time::getMillisecondCounter();
    ASSERT_TRUE(page.pressPower());
    ASSERT_TRUE(page.dismissBox(c.noticeShot)) << "the server that does not answer is named";
    std::cout << c.server << " stopped: power pressed to notice closed in " << msSince(started) << " ms" << std::endl;
    EXPECT_TRUE(within(settleTimeoutMs, [&] { return !page.powerLit(); }));
    EXPECT_TRUE(within(settleTimeoutMs, [&] { return differingPixels(page.settledMeters(), idle) == 0; }))
        << "no bar is left standing";

    // Woken: one press meters again.
    c.resume();
    EXPECT_TRUE(page.pressPower());
    EXPECT_TRUE(within(settleTimeoutMs, c.metered));
    EXPECT_TRUE(within(settleTimeoutMs, [&] { return page.powerLit(); }));
    ASSERT_TRUE(page.running()) << program.process.standardError();
}
} // namespace

TEST(MeterTabAppLive, AStoppedPulseAudioServerHoldsUpNeitherTheWindowNorTheNextStart)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    pulsetest::PrivateServer server; // stopped by this test alone
    ASSERT_TRUE(server.isRunning());
    AppRig rig;
    KESTAL_REQUIRE_RIG(rig);
    juce::StringPairArray keys;
    keys.set("Wave-in device", "NullA");
    writeProgramSettings(rig.home.getFolder(), keys);

    RunningProgram program(rig, startTimeoutMs);
    ASSERT_TRUE(program.shown()) << program.process.standardError();
    const StalledServerCase c{"PulseAudio", [&] { server.pause(); }, [&] { server.resume(); },
                              [] { return recorded() == std::vector<std::string>{"nullA.monitor"}; },
                              "notice-pulseaudio-does-not-answer.png"};
    pressThroughAStall(program, c);
    EXPECT_EQ(program.quit(), std::optional<int>(0)) << program.process.standardError();
}

TEST(MeterTabAppLive, AStoppedJackServerHoldsUpNeitherTheWindowNorTheNextStartNorQuitting)
{
    KESTAL_REQUIRE_JACK();
    AppRig rig;
    KESTAL_REQUIRE_RIG(rig);
    jacktest::PrivateServer server(48000, 480);
    ASSERT_TRUE(server.isRunning());
    ASSERT_TRUE(server.startTone("kestal_tone", {"ramp:0.5", "ramp:0.25"}));
    juce::StringPairArray keys;
    keys.set("Wave-in device", "kestal_tone");
    writeProgramSettings(rig.home.getFolder(), keys);
    const JackTsanForProgram tsan(rig.home.getFolder());

    RunningProgram program(rig, startTimeoutMs);
    ASSERT_TRUE(program.shown()) << program.process.standardError();
    const StalledServerCase c{"JACK", [&] { server.pause(); }, [&] { server.resume(); },
                              [] { return jackMetered("kestal_tone"); }, "notice-jack-does-not-answer.png"};
    pressThroughAStall(program, c);

    // Quitting while the server hangs: the program ends in a few seconds, in order.
    server.pause();
    const juce::uint32 quitting = juce::Time::getMillisecondCounter();
    EXPECT_EQ(program.quit(), std::optional<int>(0)) << program.process.standardError();
    std::cout << "JACK stopped: quit in " << msSince(quitting) << " ms" << std::endl;
    EXPECT_LT(msSince(quitting), 15000u);
    server.resume();
}

// Metering with "Write to log file" on while the documents folder is full (a small disk of its
// own, filled): the live log's file is made but takes no line, and the user is told in a box
// that reads "Cannot write to" and the file. Once there is room again the lines arrive under
// the whole header, within a few logging intervals of a second, without another box.
TEST(MeterTabAppLive, ALogStartedOnAFullDiskTakesItsLinesUnderTheirHeaderOnceThereIsRoom)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    AppRig rig;
    KESTAL_REQUIRE_RIG(rig);
    // JUCE's documents folder without a desktop configuration: ~/Documents.
    const juce::File documents = rig.home.getFolder().getChildFile("Documents");
    SmallDisk disk(documents);
    KESTAL_REQUIRE_SMALL_DISK(disk);
    // This process draws the expected box on the rig's server too, unshown.
    const ScopedDisplayVariable display(rig.server.displayName());
    MessageThreadScope juce;

    const std::string description = "KestalAppFullDisk" + std::to_string(::getpid());
    pulsetest::ScopedNullSink sink("kestalAppFullDisk", 48000, 2, description);
    ASSERT_TRUE(sink.loaded());
    pulsetest::ScopedSine sine(sink.name);
    juce::StringPairArray keys;
    keys.set("Wave-in device", description);
    keys.set("Autostart", "1");
    keys.set("Logging enabled", "1");
    keys.set("Logging interval", "1");
    writeProgramSettings(rig.home.getFolder(), keys);
    disk.fill();

    RunningProgram program(rig, startTimeoutMs);
    ASSERT_TRUE(program.shown()) << program.process.standardError();
    MetersPage page(program);
    ASSERT_TRUE(within(startTimeoutMs, [&] { return recorded() == std::vector<std::string>{sink.name + ".monitor"}; }));

    const juce::File logFolder = documents.getChildFile("Kestal Audio Loudness Meter");
    juce::Array<juce::File> logs;
    ASSERT_TRUE(within(settleTimeoutMs, [&] {
        logs = logFolder.findChildFiles(juce::File::findFiles, false, "Log *.csv");
        return logs.size() == 1;
    }));
    const juce::File log = logs[0];

    const std::optional<Window> box = page.waitForBox();
    ASSERT_TRUE(box.has_value()) << "the failed write is told";
    const NoticeBox expected("Cannot write to " + log.getFullPathName());
    const auto boxBounds = program.x.getBounds(*box);
    EXPECT_TRUE(within(settleTimeoutMs, [&] {
        return expected.differingPixels(program.x.grabScreen().getClippedImage(boxBounds)) == 0;
    })) << "the box reads otherwise";
    ASSERT_TRUE(page.dismissBox("notice-live-log-disk-full.png"));
    EXPECT_EQ(log.getSize(), 0) << "no part of a header, no line";

    disk.makeRoom();
    EXPECT_TRUE(within(settleTimeoutMs, [&] { return countRows(log) >= 2; })) << log.loadFileAsString();
    EXPECT_EQ(program.x.findWindows(RunningProgram::title).size(), 1u) << "told once";
    EXPECT_EQ(program.quit(), std::optional<int>(0)) << program.process.standardError();

    const auto blocks = readLogBlocks(log);
    ASSERT_EQ(blocks.size(), 1u) << log.loadFileAsString();
    EXPECT_EQ(blocks[0].header[0], "Kestal Audio Loudness Meter");
    EXPECT_TRUE(blocks[0].header[blocks[0].header.size() - 1].startsWith("Date,Time,"));
    EXPECT_EQ(rowsNotMatchingTheirHeader(log), "");
    EXPECT_TRUE(log.loadFileAsString().endsWith("\r\n"));
}
