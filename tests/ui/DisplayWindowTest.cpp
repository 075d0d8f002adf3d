// The live meter display in a real window on a real X server: a DocumentWindow with a native
// title bar and a tabbed page holding the display, as the program has it. Pixels are read back
// through a second connection and compared with the frame composed in memory, on an Xvfb of
// depth 24 with MIT-SHM, one of depth 16 and one without MIT-SHM. Then: hiding
// the page, covering and uncovering the window, JUCE re-creating its window, and resizing while
// the engine and a second waker wake the display a thousand times a second.

#include "PrivateXServer.h"
#include "XTestConnection.h"
#include "engine/MessageLoop.h"
#include "engine/TemporaryHome.h"
#include "platform/PulseTestServer.h"

#include "engine/input/AudioInputList.h"
#include "engine/processor/Meter.h"
#include "engine/processor/Processor.h"
#include "engine/settings/Settings.h"
#include "platform/display/XErrorCount.h"
#include "ui/meters/DirectDrawMeterBox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace
{
/** The meters page, as far as the display goes: it places the display on its meter area
    while it is visible and shows the display's window with its own visibility. */
class MetersPage : public juce::Component
{
public:
    MetersPage(juce::Component& mainWindow, Processor& processor, Settings& settings)
        : display(mainWindow, &processor, &settings)
    {
        setOpaque(true);
    }

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff404040)); }

    void resized() override
    {
        if (isVisible())
            display.setBounds(*this, meterArea.getX(), meterArea.getY(), meterArea.getWidth(), meterArea.getHeight(), 0);
    }

    void visibilityChanged() override
    {
        resized();
        display.showWindow(isVisible());
    }

    void placeMeters(juce::Rectangle<int> area)
    {
        meterArea = area;
        resized();
    }

    juce::Rectangle<int> meterArea{30, 14, 660, 560};
    DirectDrawMeterBox display;
};

class MainWindow : public juce::DocumentWindow
{
public:
    MainWindow(Processor& processor, Settings& settings)
        : juce::DocumentWindow("Kestal Loudness Meter", juce::Colour(0xff404040), 0, false)
    {
        setUsingNativeTitleBar(true);
        page = new MetersPage(*this, processor, settings);
        tabs.addTab("Meters", juce::Colour(0xff404040), page, true);
        tabs.addTab("Settings", juce::Colour(0xff404040), new juce::Component(), true);
        setContentNonOwned(&tabs, false);
        setBounds(0, 0, 720, 640);
        addToDesktop();
        setVisible(true);
    }

    ~MainWindow() override { clearContentComponent(); }

    MetersPage& meters() { return *page; }
    juce::TabbedComponent tabs{juce::TabbedButtonBar::TabsAtTop};

private:
    MetersPage* page;
};

bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 60000)
{
    return runMessageLoopUntil(condition, timeoutMs, 5);
}

MeterReadings readMeters(Processor& processor)
{
    MeterReadings r;
    for (int m = 0; m < numMeters; ++m)
        for (int c = 0; c < kestal::maxChannels; ++c)
        {
            r.meters[(size_t) m].value[(size_t) c] = processor.getMeter(m)->getValue(c);
            r.meters[(size_t) m].peak[(size_t) c] = processor.getMeter(m)->getPeak(c);
            r.meters[(size_t) m].peak2[(size_t) c] = processor.getMeter(m)->getPeak2(c);
        }
    return r;
}

/** The frame the display should show for the meters' values, composed in memory. */
PixelBuffer composeInMemory(const MeterLayout& layout, const PixelFormat& format, const MeterReadings& readings)
{
    DirectDrawDevice device(layout);
    device.upload(format);
    PixelBuffer frame(layout.windowArea.getWidth(), layout.windowArea.getHeight(), format.bytesPerPixel());
    device.drawComposition(frame.view());
    FramePictures inFrame, onScreen;
    std::vector<PixelRect> changed;
    device.drawFrame(frame.view(), readings, inFrame, onScreen, changed);
    return frame;
}

int countDifferences(const PixelView& a, const PixelView& b, const PixelFormat& f)
{
    if (a.width != b.width || a.height != b.height)
        return -1;
    int differences = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            differences += f.colourBits(f.load(a.at(x, y))) != f.colourBits(f.load(b.at(x, y)));
    return differences;
}

/** The main window as it is on screen, saved under the build tree's screenshots folder. */
void saveScreenshot(XTestConnection& x, juce::Component& window, const juce::String& name)
{
    std::vector<std::uint8_t> rgb;
    const auto area = window.getScreenBounds();
    int w = area.getWidth(), h = area.getHeight();
    if (!x.readScreen(area.getX(), area.getY(), rgb, w, h))
        return;
    juce::Image image(juce::Image::RGB, w, h, false);
    {
        const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < h; ++y)
            for (int px = 0; px < w; ++px)
            {
                const std::uint8_t* p = &rgb[((size_t) y * (size_t) w + (size_t) px) * 3];
                pixels.setPixelColour(px, y, juce::Colour(p[0], p[1], p[2]));
            }
    }
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile("screenshots").getChildFile(name + ".png");
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(image, out);
}

// Each test has an X server of its own: tests run side by side, and windows of other tests
// lying over this one's would change what is read back.
enum class Server
{
    depth24, // with MIT-SHM
    depth16, // without Composite, which alone offers a 32-bit visual there: JUCE's window is
             // 16-bit (565), and so is the display's
    noShm,   // depth 24 without MIT-SHM
};

struct ServerKind
{
    const char* name;
    int depth;
    bool sharedMemory;
    std::vector<std::string> arguments;
};

const ServerKind& kindOf(Server s)
{
    static const ServerKind kinds[] = {
        {"Depth24", 24, true, {}},
        {"Depth16", 16, true, {"-extension", "Composite"}},
        {"WithoutSharedMemory", 24, false, {"-extension", "MIT-SHM"}},
    };
    return kinds[(int) s];
}

/** A server, the engine with its settings and inputs, and the main window with the display. */
class DisplayTest : public testing::Test
{
protected:
    void start(Server kind, bool withEngine)
    {
        server = std::make_unique<PrivateXServer>(800, 700, kindOf(kind).depth, kindOf(kind).arguments);
        ASSERT_TRUE(server->ok()) << "Xvfb did not start";
        displayVariable = std::make_unique<ScopedDisplayVariable>(server->displayName());
        dropXErrorsOfOtherConnections();
        x = std::make_unique<XTestConnection>();
        ASSERT_TRUE(x->ok());
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        settings = std::make_unique<Settings>();
        settings->waveInDevice = "NullA";
        processor = std::make_unique<Processor>(nullptr, settings.get());
        processor->setNoticeHandler([this](const juce::String& text) { notices.add(text); });
        if (withEngine)
        {
            inputs = std::make_unique<AudioInputList>(settings.get());
            inputs->setNoticeHandler([this](const juce::String& text) { notices.add(text); });
            processor->setInputList(inputs.get());
        }
        window = std::make_unique<MainWindow>(*processor, *settings);
        ASSERT_TRUE(pumpUntil([this] { return display().getWindowId() != 0 && display().getFramesDrawn() > 0; }))
            << display().getProblem();
    }

    void TearDown() override
    {
        if (processor != nullptr)
            processor->stopProcessing();
        window.reset();
        processor.reset();
        inputs.reset();
        settings.reset();
        juce.reset();
        x.reset();
    }

    DirectDrawMeterBox& display() { return window->meters().display; }

    /** Draws a frame now (as the meters page does) and waits until it is drawn. */
    void frameNow()
    {
        const int before = display().getFramesDrawn();
        display().wake();
        ASSERT_TRUE(pumpUntil([&] { return display().getFramesDrawn() > before; }));
    }

    /** Whether the window shows the frame composed in memory for the meters' values (which
        hold still: the engine is stopped), waiting a little for the server to take the last put. */
    ::testing::AssertionResult showsTheMeters(int timeoutMs = 60000)
    {
        int differences = -1;
        std::optional<PixelFormat> format;
        PixelBuffer expected;
        const bool same = pumpUntil(
            [&] {
                PixelBuffer onScreen;
                format = x->read(display().getWindowId(), onScreen);
                if (!format)
                    return false;
                if (expected.isEmpty())
                    expected = composeInMemory(display().getLayout(), *format, readMeters(*processor));
                differences = countDifferences(onScreen.view(), expected.view(), *format);
                return differences == 0;
            },
            timeoutMs);
        if (same)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << differences << " pixels differ from the frame composed in memory"
                                             << (format ? "" : " (window not readable)");
    }

    void setSteadyValues()
    {
        const float values[kestal::maxChannels] = {-12.0f, -3.0f, -20.0f, -8.0f, -1.0f, -25.0f, -6.0f, -16.0f};
        for (int m = 0; m < numMeters; ++m)
        {
            processor->getMeter(m)->setValues(values, kestal::maxChannels);
            processor->getMeter(m)->setPeak2Values(values, kestal::maxChannels);
        }
    }

    std::unique_ptr<PrivateXServer> server;
    std::unique_ptr<ScopedDisplayVariable> displayVariable;
    TemporaryHome home;
    std::unique_ptr<XTestConnection> x;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<Processor> processor;
    std::unique_ptr<AudioInputList> inputs;
    std::unique_ptr<MainWindow> window;
    juce::StringArray notices;
};

class DisplayOnServer : public DisplayTest, public testing::WithParamInterface<Server>
{
};

// The engine meters the test server's 1 kHz sine of peak 0.5 (-6 dBFS) from the loopback of
// "NullA"; once it stops, the meters hold their last values and the window must show exactly
// the frame composed from them in memory: bars, markers, titles, scales, names. At 16 bits that
// frame is quantised to 565 in memory too, so the comparison stays exact.
TEST_P(DisplayOnServer, ShowsTheFrameComposedInMemory)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    const Server kind = GetParam();
    start(kind, true);
    if (HasFatalFailure())
        return;

    ASSERT_TRUE(processor->startProcessing().wasOk()) << notices.joinIntoString("; ");
    const Meter& vu = *processor->getMeter(vuMeter);
    ASSERT_TRUE(pumpUntil([&] { return vu.getValue(0) > -12.0f && display().getFramesDrawn() > 50; }))
        << "VU " << vu.getValue(0) << ", frames " << display().getFramesDrawn();
    processor->stopProcessing();
    frameNow();
    EXPECT_NEAR(processor->getMeter(reconstructedPeakMeter)->getValue(0), -6.02f, 0.1f);

    EXPECT_TRUE(showsTheMeters());
    EXPECT_EQ(display().usesSharedMemory(), kindOf(kind).sharedMemory);
    EXPECT_EQ(x->depth(), kindOf(kind).depth);
    PixelBuffer pixels;
    const auto format = x->read(display().getWindowId(), pixels);
    ASSERT_TRUE(format.has_value());
    EXPECT_EQ(format->getDepth(), kindOf(kind).depth);
    EXPECT_EQ(display().getXErrorCount(), 0);
    EXPECT_EQ(x->errorCount(), 0);
    EXPECT_EQ(display().getProblem(), "");
    saveScreenshot(*x, *window, juce::String("display-") + kindOf(kind).name);
}

std::string serverName(const testing::TestParamInfo<Server>& info)
{
    return kindOf(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Servers, DisplayOnServer,
                         testing::Values(Server::depth24, Server::depth16, Server::noShm), serverName);

// Another tab hides the page: the child window is unmapped and covers nothing. Back on the
// page it shows the meters again. A new channel format waits for the next layout; sizes of
// nothing change nothing. A window laid over the display and taken away again leaves the
// meters drawn, though nothing wakes the display (the engine is stopped): the exposure does.
// JUCE making a new main window brings the meters back in it.
TEST_F(DisplayTest, FollowsThePageAndTheMainWindow)
{
    start(Server::depth24, false);
    if (HasFatalFailure())
        return;
    setSteadyValues();
    frameNow();
    ASSERT_TRUE(showsTheMeters());
    const unsigned long child = display().getWindowId();
    EXPECT_EQ(x->info(child).parent, (unsigned long) (juce::pointer_sized_uint) window->getPeer()->getNativeHandle());

    window->tabs.setCurrentTabIndex(1);
    EXPECT_TRUE(pumpUntil([&] { return !x->info(child).mapped; })) << "hidden with the page";
    window->tabs.setCurrentTabIndex(0);
    EXPECT_TRUE(pumpUntil([&] { return x->info(child).mapped; })) << "shown with the page";
    EXPECT_TRUE(showsTheMeters());

    // A new "Channel count" shows only with the next layout: until then frames keep drawing
    // the two bars the layout was made for.
    settings->channelCount = 8;
    frameNow();
    EXPECT_TRUE(showsTheMeters());
    EXPECT_EQ(display().getLayout().channelCount, 2);

    // Sizes of nothing, or less, change nothing: not the layout, not the window.
    const auto before = x->info(child);
    const auto layoutBefore = display().getLayout().windowArea;
    for (const auto& r : {juce::Rectangle<int>(10, 10, 0, 50), juce::Rectangle<int>(10, 10, 200, -4),
                          juce::Rectangle<int>(-20, 5, -1, -1)})
        display().setBounds(window->meters(), r.getX(), r.getY(), r.getWidth(), r.getHeight(), 0);
    frameNow();
    const auto after = x->info(child);
    EXPECT_EQ(display().getLayout().windowArea, layoutBefore);
    EXPECT_EQ(juce::Rectangle<int>(after.x, after.y, after.width, after.height),
              juce::Rectangle<int>(before.x, before.y, before.width, before.height));
    EXPECT_TRUE(showsTheMeters());

    const auto area = window->getLocalArea(&window->meters(), window->meters().meterArea);
    const unsigned long cover = x->cover(area.getX() + 50, area.getY() + 40, 300, 400);
    const int framesBefore = display().getFramesDrawn();
    x->destroy(cover);
    EXPECT_TRUE(pumpUntil([&] { return display().getFramesDrawn() > framesBefore; }));
    EXPECT_TRUE(showsTheMeters());
    EXPECT_EQ(display().getXErrorCount(), 0);

    // setAlwaysOnTop makes JUCE destroy its X window and make a new one: the child window dies
    // with the old one, and the display makes a new one under the new window.
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        const auto oldParent = (unsigned long) (juce::pointer_sized_uint) window->getPeer()->getNativeHandle();
        window->setAlwaysOnTop(round % 2 == 0);
        const auto newParent = (unsigned long) (juce::pointer_sized_uint) window->getPeer()->getNativeHandle();
        ASSERT_NE(newParent, oldParent) << "JUCE kept its window";
        EXPECT_TRUE(pumpUntil([&] {
            const auto child = x->info(display().getWindowId());
            return child.parent == newParent && child.mapped;
        }));
        EXPECT_TRUE(showsTheMeters());
    }
}

// The engine wakes the display after every 10 ms block and a second thread wakes it a thousand
// times a second, while the page is resized again and again, through sizes too small for any
// bar and negative ones, and the channel format changes. Then displays come and go while the
// engine runs. Sanitizers watch every step.
TEST_F(DisplayTest, ResizingWhileWokenAThousandTimesASecond)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    start(Server::depth24, true);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(processor->startProcessing().wasOk()) << notices.joinIntoString("; ");

    std::atomic<bool> waking{true};
    std::thread waker([&] {
        while (waking)
        {
            display().wake();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const juce::Rectangle<int> sizes[] = {{30, 14, 460, 360}, {10, 10, 300, 200}, {0, 0, 5, 5},   {30, 14, -40, 560},
                                          {30, 14, 660, -3},  {40, 20, 200, 590}, {30, 14, 1, 1}, {20, 20, 700, 120}};
    for (int i = 0; i < 16; ++i)
    {
        if (i == 8)
            settings->channelCount = 8;
        window->meters().placeMeters(sizes[i % 8]);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    }
    window->meters().placeMeters({30, 14, 660, 560});
    const int frames = display().getFramesDrawn();
    EXPECT_TRUE(pumpUntil([&] { return display().getFramesDrawn() > frames + 20; }));
    waking = false;
    waker.join();
    saveScreenshot(*x, *window, "display-8-channels-after-resizing");

    // The meters page goes and comes while blocks keep arriving: each new display registers
    // with the Processor and the old one leaves it before it is deleted.
    for (int i = 0; i < 3; ++i)
    {
        DirectDrawMeterBox another(*window, processor.get(), settings.get());
        another.setBounds(window->meters(), 30, 14, 660, 560, 0);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(15);
    }
    EXPECT_EQ(display().getXErrorCount(), 0);
    EXPECT_TRUE(notices.isEmpty()) << notices.joinIntoString("; ");
}
} // namespace
