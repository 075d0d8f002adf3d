// The whole program as a user starts it, each test on an X server of its own: where the window
// opens, how it quits, and how it refuses to start on a machine it cannot run on.

#include "engine/TemporaryHome.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "AppProcess.h"
#include "HandClick.h"
#include "ProgramWindow.h"
#include "XClient.h"
#include "PrivateXServer.h"

namespace
{
constexpr const char* title = "Kestal Loudness Meter";
constexpr int startTimeoutMs = 60000; // a sanitizer build on a loaded machine starts slowly

juce::File settingsFile(const juce::File& home)
{
    return home.getChildFile(".config/Kestal/Kestal audio loudness meter.properties");
}

void writeWindowBoundariesTo(const juce::File& file, const juce::String& bounds)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"Window boundaries\" val=\""
                         + bounds + "\"/>\n</PROPERTIES>\n");
}

void writeWindowBoundaries(const juce::File& home, const juce::String& bounds)
{
    writeWindowBoundariesTo(settingsFile(home), bounds);
}

/** Every key of a settings file with its value (XML values as their text). */
juce::StringPairArray storedValuesIn(const juce::File& file)
{
    juce::StringPairArray values;
    if (auto xml = juce::parseXML(file))
        for (auto* value : xml->getChildIterator())
            values.set(value->getStringAttribute("name"), value->getStringAttribute("val"));
    return values;
}

juce::String storedValue(const juce::File& home, const juce::String& key)
{
    return storedValuesIn(settingsFile(home))[key];
}

/** The window's bounds once they equal what is expected, or what they are when the time runs
    out: the server may see the window mapped before its last move. */
juce::Rectangle<int> settledBounds(XClient& x, Window window, juce::Rectangle<int> expected)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) startTimeoutMs;
    auto bounds = x.getBounds(window);
    while (bounds != expected && juce::Time::getMillisecondCounter() < end)
    {
        juce::Thread::sleep(50);
        bounds = x.getBounds(window);
    }
    return bounds;
}

/** Where the user moves and resizes the window to before quitting: unlike every place it opens. */
const juce::Rectangle<int> movedByTheUser(123, 97, 811, 633);

/** The window moved and resized as a user does (xdotool, as a window manager would move it), and
    the program has seen it happen. */
void moveByHand(XClient& x, const std::string& display, Window window, juce::Rectangle<int> to)
{
    ASSERT_TRUE(xdotoolOn(display, {"windowmove", juce::String(window), juce::String(to.getX()), juce::String(to.getY())}));
    ASSERT_TRUE(xdotoolOn(display, {"windowsize", juce::String(window), juce::String(to.getWidth()),
                                    juce::String(to.getHeight())}));
    ASSERT_EQ(settledBounds(x, window, to), to);
    ASSERT_TRUE(x.waitUntilHandled(window, startTimeoutMs)) << "the program has seen it";
}

/** Polls the server until the program's window is mapped. */
std::optional<Window> waitForWindow(XClient& x, AppProcess& app)
{
    return waitForProgramWindow(x, app, title, startTimeoutMs);
}

/** The highest resident memory of a running process so far, in bytes (0 when unknown). */
std::int64_t peakResidentBytes(pid_t pid)
{
    juce::StringArray lines;
    lines.addLines(juce::File("/proc/" + juce::String(pid) + "/status").loadFileAsString());
    for (const auto& line : lines)
        if (line.startsWith("VmHWM:"))
            return line.fromFirstOccurrenceOf(":", false, false).trim().getLargeIntValue() * 1024;
    return 0;
}

struct Rig
{
    TemporaryHome home;
    PrivateXServer server;
    std::unique_ptr<XClient> x;

    explicit Rig(std::vector<std::string> screens = {"1280x1024x24"}) : server(std::move(screens))
    {
        if (server.ok())
            x = std::make_unique<XClient>(server.displayName());
        if (ready())
            x->internWindowManagerAtoms();
    }
    bool ready() const { return x != nullptr && x->isOpen(); }
};

TEST(AppProcess, OpensCentredOrWhereItWasAndQuitsInOrder)
{
    KESTAL_REQUIRE_XVFB();
    const struct
    {
        const char* stored; // "" for a first start
        juce::Rectangle<int> expected;
        int quit; // signal, or 0 for the window's close request
    } cases[] = {
        {"", {280, 162, 720, 700}, SIGTERM}, // first: the memory a window takes by default
        {"100 80 800 640", {100, 80, 800, 640}, SIGINT},
        {"10 20 300 200", {10, 20, 500, 500}, 0},
        {"30 40 900 450", {30, 40, 900, 500}, SIGHUP},
        // Bounds a window would take gigabytes for, and bounds far off the screen, open on it.
        {"-5000 -5000 100000 100000", {0, 0, 1280, 1024}, SIGTERM},
        {"0 0 7680 4320", {0, 0, 1280, 1024}, 0},
        {"9000 -9000 800 600", {480, 0, 800, 600}, SIGTERM},
    };
    std::int64_t defaultPeak = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored);
        Rig rig;
        ASSERT_TRUE(rig.ready());
        if (*c.stored != '\0')
            writeWindowBoundaries(rig.home.getFolder(), c.stored);

        AppProcess app(rig.home.getFolder(), rig.server.displayName());
        ASSERT_TRUE(app.started());
        const auto window = waitForWindow(*rig.x, app);
        ASSERT_TRUE(window.has_value()) << app.standardError();
        EXPECT_EQ(settledBounds(*rig.x, *window, c.expected), c.expected);
        const auto peak = peakResidentBytes(app.processId());
        if (defaultPeak == 0)
            defaultPeak = peak;
        EXPECT_LT(peak, 2 * defaultPeak) << "peak resident memory " << peak << ", by default " << defaultPeak;

        // The user moves the window before quitting: the quit keeps where it is now, not where
        // it opened.
        moveByHand(*rig.x, rig.server.displayName(), *window, movedByTheUser);
        if (c.quit == 0)
            rig.x->requestClose(*window);
        else
            app.signal(c.quit);
        EXPECT_EQ(app.waitForExit(startTimeoutMs), std::optional<int>(0)) << app.standardError();
        EXPECT_EQ(storedValue(rig.home.getFolder(), "Window boundaries"), movedByTheUser.toString());
    }
}

// A desktop session that ends before a quit request reaches the program takes the X server
// away under it, here while the meters are shown. Their display has a connection of its own,
// whose thread may notice first: that is made sure of by breaking that connection alone. The
// settings are written in full either way.
TEST(AppProcess, WritesTheSettingsWhenTheDisplayGoesAway)
{
    KESTAL_REQUIRE_XVFB();
    for (const bool serverGone : {true, false})
    {
        SCOPED_TRACE(serverGone ? "the server gone" : "the meter display's connection broken");
        Rig rig;
        ASSERT_TRUE(rig.ready());
        writeWindowBoundaries(rig.home.getFolder(), "100 80 800 640");
        AppProcess app(rig.home.getFolder(), rig.server.displayName());
        const auto window = waitForWindow(*rig.x, app);
        ASSERT_TRUE(window.has_value()) << app.standardError();
        const juce::Rectangle<int> bounds(100, 80, 800, 640);
        ASSERT_EQ(settledBounds(*rig.x, *window, bounds), bounds);
        std::vector<Window> meterDisplay;
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) startTimeoutMs;
        while ((meterDisplay = rig.x->children(*window)).empty() && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep(50);
        ASSERT_EQ(meterDisplay.size(), 1u) << "the meter display's window";

        if (serverGone)
        {
            rig.x.reset();
            rig.server.stop();
        }
        else
        {
            XKillClient(rig.x->get(), meterDisplay.front());
            XSync(rig.x->get(), False);
        }
        EXPECT_EQ(app.waitForExit(startTimeoutMs), std::optional<int>(1)) << app.standardError();
        EXPECT_TRUE(app.standardError().contains(
            "Kestal Loudness Meter: the connection to the X display was lost; the settings are written and the "
            "program ends.\n"));
        EXPECT_EQ(storedValue(rig.home.getFolder(), "Window boundaries"), bounds.toString());
        EXPECT_EQ(storedValue(rig.home.getFolder(), "Graph mode"), "1") << "the last key written";
    }
}

// At quitting the settings are written before the window goes: a desktop session that ends
// takes the X server away moments after its quit request, and whatever the program meant to
// write once its window had gone would never be written. The program is stopped the moment
// its window is unmapped, and the file must then hold where the user left the window. The
// settings file is a relative link into a folder of the user's own (kept under version control,
// say): the settings are written through it, and it stays a link.
TEST(AppProcess, WritesTheSettingsBeforeTheWindowGoesAndThroughALink)
{
    KESTAL_REQUIRE_XVFB();
    Rig rig;
    ASSERT_TRUE(rig.ready());
    const auto home = rig.home.getFolder();
    const auto link = settingsFile(home);
    const auto target = home.getChildFile("dotfiles/kestal.properties");
    const char* const linkText = "../../dotfiles/kestal.properties";
    writeWindowBoundariesTo(target, "100 80 800 640");
    ASSERT_TRUE(link.getParentDirectory().createDirectory());
    ASSERT_EQ(::symlink(linkText, link.getFullPathName().toRawUTF8()), 0);

    AppProcess app(home, rig.server.displayName());
    const auto window = waitForWindow(*rig.x, app);
    ASSERT_TRUE(window.has_value()) << app.standardError();
    ASSERT_EQ(settledBounds(*rig.x, *window, {100, 80, 800, 640}), juce::Rectangle<int>(100, 80, 800, 640))
        << "read through the link";
    moveByHand(*rig.x, rig.server.displayName(), *window, movedByTheUser);

    rig.x->selectStructureEvents(*window);
    rig.x->requestClose(*window);
    const auto unmapped = rig.x->waitForEvent(*window, {UnmapNotify, DestroyNotify}, startTimeoutMs);
    app.signal(SIGSTOP);
    ASSERT_TRUE(unmapped.has_value()) << app.standardError();
    const auto atUnmap = storedValuesIn(target);
    app.signal(SIGCONT);
    EXPECT_EQ(atUnmap["Window boundaries"], movedByTheUser.toString()) << "written before the window went";
    EXPECT_TRUE(atUnmap.containsKey("Graph mode")) << "the last key written";
    EXPECT_EQ(app.waitForExit(startTimeoutMs), std::optional<int>(0)) << app.standardError();

    struct stat info {};
    ASSERT_EQ(::lstat(link.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "still a link";
    char text[256] = {};
    EXPECT_EQ(std::string(text, (size_t) std::max<ssize_t>(0, ::readlink(link.getFullPathName().toRawUTF8(), text, sizeof text))),
              linkText);
    const auto stored = storedValuesIn(target);
    for (const char* key : keysWrittenAtQuit())
        EXPECT_TRUE(stored.containsKey(key)) << key;
    EXPECT_EQ(stored["Window boundaries"], movedByTheUser.toString());
}

// A user who starts the program from the desktop never sees standard error: settings that could
// not be read, and settings that cannot be saved, are told in a box as well, once the window is
// up. The box is read: its pixels are those of the box the program's look and feel draws for
// the expected text (the OK button aside). A click on OK dismisses it and leaves the program
// running as before. A settings folder that is a file stops every user's writes, root's too
// (a folder without write permission does not stop root: that one is tested without a window).
TEST(AppProcess, TellsOfSettingsItCannotReadOrSave)
{
    KESTAL_REQUIRE_XVFB();
    // One server for every start; this process draws the expected boxes on it too, unshown.
    PrivateXServer server;
    ASSERT_TRUE(server.ok());
    const ScopedDisplayVariable display(server.displayName());
    MessageThreadScope juce;
    XClient x(server.displayName());
    ASSERT_TRUE(x.isOpen());
    x.internWindowManagerAtoms();

    enum Kind
    {
        damaged,
        fifo,
        folderIsAFile
    };
    for (const Kind kind : {damaged, fifo, folderIsAFile})
    {
        const char* const names[] = {"set-aside", "not-read", "not-saved"};
        SCOPED_TRACE(names[kind]);
        TemporaryHome home;
        const auto file = settingsFile(home.getFolder());
        const auto folder = file.getParentDirectory();
        const auto aside = file.getSiblingFile(file.getFileName() + ".unreadable");
        ASSERT_TRUE(folder.getParentDirectory().createDirectory());
        juce::String notice;
        switch (kind)
        {
        case damaged:
            ASSERT_TRUE(folder.createDirectory());
            ASSERT_TRUE(file.replaceWithText("this is not a settings file\n", false, false, "\n"));
            notice = "The settings file " + file.getFullPathName().quoted() + " could not be read. It was kept as "
                     + aside.getFullPathName().quoted() + ", and the program starts with the default settings.";
            break;
        case fifo:
            ASSERT_TRUE(folder.createDirectory());
            ASSERT_EQ(::mkfifo(file.getFullPathName().toRawUTF8(), 0600), 0);
            notice = "The settings at " + file.getFullPathName().quoted()
                     + " were not read and will not be saved: the program starts with the default settings.";
            break;
        case folderIsAFile:
            ASSERT_TRUE(folder.replaceWithText("not a folder\n", false, false, "\n"));
            notice = "The settings will not be saved: the folder " + folder.getFullPathName().quoted()
                     + " cannot be written (Not a directory).";
            break;
        }

        AppProcess app(home.getFolder(), server.displayName());
        const auto window = waitForWindow(x, app);
        ASSERT_TRUE(window.has_value()) << app.standardError();
        std::vector<Window> shown;
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) startTimeoutMs;
        while ((shown = x.findWindows(title)).size() < 2 && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep(50);
        ASSERT_EQ(shown.size(), 2u) << "the window and the box over it";
        EXPECT_EQ(shown.front(), *window);
        EXPECT_TRUE(app.standardError().contains("Kestal Loudness Meter: " + notice + "\n")) << app.standardError();

        const NoticeBox expected(notice);
        const auto box = x.getBounds(shown.back());
        int differing = -1;
        while ((differing = expected.differingPixels(x.grabScreen().getClippedImage(box))) != 0
               && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep(100);
        EXPECT_EQ(differing, 0) << "the box reads otherwise, or is " << box.toString() << " where "
                                << expected.image.getBounds().toString() << " was expected";
        XClient::savePng(x.grabScreen().getClippedImage(x.getBounds(*window).getUnion(box)),
                         juce::File(KESTAL_SCREENSHOT_DIR).getChildFile(juce::String("app-settings-") + names[kind] + ".png"));

        ASSERT_TRUE(xdotoolOn(server.displayName(), handClickArguments(box.getPosition() + expected.okButton.getCentre())));
        while (x.findWindows(title).size() > 1 && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep(50);
        EXPECT_EQ(x.findWindows(title), std::vector<Window>{*window}) << "dismissed by its OK";
        app.signal(SIGTERM);
        EXPECT_EQ(app.waitForExit(startTimeoutMs), std::optional<int>(0)) << app.standardError();
        struct stat info {};
        switch (kind)
        {
        case damaged:
            EXPECT_EQ(aside.loadFileAsString(), "this is not a settings file\n");
            EXPECT_NE(storedValue(home.getFolder(), "Window boundaries"), "") << "a new file, written in full";
            break;
        case fifo:
            ASSERT_EQ(::lstat(file.getFullPathName().toRawUTF8(), &info), 0);
            EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "left as it was";
            EXPECT_FALSE(aside.exists());
            break;
        case folderIsAFile:
            EXPECT_TRUE(app.standardError().contains("Kestal Loudness Meter: the settings could not be written to "
                                                     + file.getFullPathName().quoted() + " (Not a directory).\n"))
                << app.standardError();
            EXPECT_EQ(folder.loadFileAsString(), "not a folder\n") << "left as it was";
            break;
        }
    }
}

TEST(AppProcess, RefusesScreensBelowSixteenBits)
{
    KESTAL_REQUIRE_XVFB();
    // Only 8 bits: no window can open anywhere, so the text goes to standard error alone.
    Rig rig({"800x600x8"});
    ASSERT_TRUE(rig.ready());
    AppProcess app(rig.home.getFolder(), rig.server.displayName());
    const auto code = app.waitForExit(startTimeoutMs);
    ASSERT_TRUE(code.has_value());
    EXPECT_NE(*code, 0);
    EXPECT_TRUE(app.standardError().contains("Kestal Loudness Meter: This application requires at least 16-bit color."))
        << app.standardError();
    EXPECT_FALSE(settingsFile(rig.home.getFolder()).getParentDirectory().exists()) << "nothing is created";
}

TEST(AppProcess, ShowsTheColourBoxWhereAWindowCanOpen)
{
    KESTAL_REQUIRE_XVFB();
    // A 24-bit screen beside an 8-bit one: the box shows on the first and waits for the user.
    Rig rig({"1024x768x24", "800x600x8"});
    ASSERT_TRUE(rig.ready());
    AppProcess app(rig.home.getFolder(), rig.server.displayName());
    const auto box = waitForWindow(*rig.x, app);
    ASSERT_TRUE(box.has_value()) << app.standardError();
    EXPECT_TRUE(app.standardError().contains("This application requires at least 16-bit color."));
    EXPECT_FALSE(app.waitForExit(300).has_value()) << "the box blocks until it is dismissed";

    const auto bounds = rig.x->getBounds(*box);
    EXPECT_LT(bounds.getWidth(), 700) << "the message box, not the main window";
    rig.x->requestClose(*box); // a window manager's close button dismisses it like its OK
    const auto code = app.waitForExit(startTimeoutMs);
    ASSERT_TRUE(code.has_value());
    EXPECT_NE(*code, 0);
    EXPECT_FALSE(settingsFile(rig.home.getFolder()).getParentDirectory().exists());
}

TEST(AppProcess, SaysSoWithoutADisplay)
{
    TemporaryHome home;
    const struct
    {
        const char* display;
        const char* message;
    } cases[] = {
        {"", "Kestal Loudness Meter: no X display: DISPLAY is not set\n"},
        {":4711", "Kestal Loudness Meter: cannot connect to the X display \":4711\"\n"},
    };
    for (const auto& c : cases)
    {
        AppProcess app(home.getFolder(), c.display);
        const auto code = app.waitForExit(startTimeoutMs);
        ASSERT_TRUE(code.has_value()) << c.display;
        EXPECT_NE(*code, 0);
        EXPECT_EQ(app.standardError(), c.message);
        EXPECT_FALSE(settingsFile(home.getFolder()).getParentDirectory().exists());
    }
}

// Not a check: pictures of every page, under the build tree, for a person to look at.
TEST(AppProcess, ScreenshotsOfEveryPage)
{
    KESTAL_REQUIRE_XVFB();
    Rig rig;
    ASSERT_TRUE(rig.ready());
    AppProcess app(rig.home.getFolder(), rig.server.displayName());
    const auto window = waitForWindow(*rig.x, app);
    ASSERT_TRUE(window.has_value()) << app.standardError();
    const auto bounds = rig.x->getBounds(*window);
    const juce::File folder(KESTAL_SCREENSHOT_DIR);
    const char* pages[] = {"meters", "analysis", "settings", "kestal"};
    juce::Image shown = settledScreen(*rig.x, bounds);
    for (int i = 0; i < 4; ++i)
    {
        // Tabs 100 pixels wide, each overlapping the one before by 1 + 30 / 3, in a bar 30 high
        // from y 20. The first shows already; each other one changes the page once drawn.
        ASSERT_TRUE(rig.x->click(bounds.getX() + 50 + 89 * i, bounds.getY() + 35));
        if (i > 0)
            within(startTimeoutMs, [&] { return differingPixels(rig.x->grabScreen().getClippedImage(bounds), shown) > 0; });
        shown = settledScreen(*rig.x, bounds);
        EXPECT_TRUE(XClient::savePng(shown, folder.getChildFile(juce::String("app-") + pages[i] + ".png")));
    }
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(startTimeoutMs), std::optional<int>(0));
}
} // namespace
