// The meter display's images and frames, in memory: where a value puts a bar's end and a
// marker, which marker each meter shows, the images of one layout (red area above 0 dBFS,
// channel names and pair lines, plain mono backgrounds), frames drawn piece by piece against
// frames drawn whole, a missing background, and wake-ups that pile up during a slow frame.

#include "ui/meters/DirectDrawDevice.h"

#include "platform/display/WakeSignal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>

namespace
{
PixelFormat makeFormat(int bits)
{
    std::string whyNot;
    auto f = bits == 16 ? PixelFormat::describe(true, 16, 16, 0xf800, 0x07e0, 0x001f, true, whyNot)
                        : PixelFormat::describe(true, 24, 32, 0xff0000, 0x00ff00, 0x0000ff, true, whyNot);
    return *f;
}

MeterLayout makeLayout(int width, int height, int channels, int scaleRange = 1, int scaleMode = 0)
{
    const juce::Rectangle<int> area(0, 0, width, height);
    MeterLayout l = makeMeterLayout(area, area, channels, 1, scaleRange, scaleMode, height, 1.0);
    makeChannelsRelativeToArea(l.window);
    makeChannelsRelativeToArea(l.component);
    return l;
}

std::uint32_t pixelAt(const PixelView& v, const PixelFormat& f, int x, int y)
{
    return f.colourBits(f.load(v.at(x, y)));
}

/** The first (x, y) where two buffers of one format differ, or none. */
std::optional<juce::Point<int>> firstDifference(const PixelView& a, const PixelView& b, const PixelFormat& f)
{
    // Both are drawn here with the same unused bits: equal rows are equal bytes.
    bool equal = true;
    for (int y = 0; y < a.height && equal; ++y)
        equal = std::memcmp(a.at(0, y), b.at(0, y), (size_t) (a.width * a.bytesPerPixel)) == 0;
    if (equal)
        return std::nullopt;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (pixelAt(a, f, x, y) != pixelAt(b, f, x, y))
                return juce::Point<int>(x, y);
    return std::nullopt;
}

PixelBuffer wholeFrame(const DirectDrawDevice& device, const MeterReadings& readings)
{
    const auto& area = device.getLayout().windowArea;
    PixelBuffer frame(area.getWidth(), area.getHeight(), device.getFormat()->bytesPerPixel());
    device.drawComposition(frame.view());
    FramePictures inFrame, onScreen;
    std::vector<PixelRect> changed;
    device.drawFrame(frame.view(), readings, inFrame, onScreen, changed);
    return frame;
}

struct Gui
{
    juce::ScopedJuceInitialiser_GUI juce;
};

TEST(DirectDrawDevice, BarLengthAndMarkerEdgePerValue)
{
    const MeterScale vu = getMeterScale(vuMeter, 1, 0); // -30 .. +5: 2 pixels per dB on a bar of 70
    const juce::Rectangle<int> bar(10, 5, 70, 6);
    const int marker = 3;
    struct Case
    {
        float value;
        int length;            // of the bar, whose image is 70 wide
        std::optional<int> left; // of a marker 3 wide
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {-200.0f, 0, std::nullopt}, // no value: nothing at all
        {nan, 0, std::nullopt},
        {-30.5f, 0, std::nullopt},  // below the scale
        {-30.0f, 0, 11},            // at its start: half a marker in from the bar's start
        {-29.75f, 0, 11},           // 0.5 -> 0
        {-29.25f, 2, 11},           // 1.5 -> 2: halves go to even...
        {-28.75f, 2, 11},           // 2.5 -> 2 ...not up
        {-20.0f, 20, 29},
        {5.0f, 70, 77},             // the end: the marker ends flush with the bar
        {40.0f, 70, 77},            // above the scale: as at its end
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "value " << c.value);
        EXPECT_EQ(DirectDrawDevice::barLength(vu, bar.getWidth(), 70, c.value), c.length);
        EXPECT_EQ(DirectDrawDevice::markerLeft(vu, bar, marker, c.value), c.left);
    }
    EXPECT_EQ(DirectDrawDevice::barLength(vu, 70, 50, 0.0f), 50) << "never longer than the bar's image";
    EXPECT_EQ(DirectDrawDevice::markerLeft(vu, bar.withWidth(0), marker, 0.0f), std::nullopt);
}

TEST(DirectDrawDevice, MarkerOfEachMeter)
{
    Gui gui;
    const DirectDrawDevice device(makeLayout(400, 300, 2));
    const auto* monoGold = device.getMonoGoldMarker();
    const auto* monoCyan = device.getMonoCyanMarker();
    const auto* channelGold = device.getChannelGoldMarker();
    const auto* channelRed = device.getChannelRedMarker();
    struct Case
    {
        int meter;
        float peak;
        const ColoredSurface* peakMarker;
        const ColoredSurface* peak2Marker;
    };
    const Case cases[] = {
        {cbsMeter, -20.0f, monoGold, monoCyan},
        {momentaryMeter, -20.0f, monoGold, monoCyan},
        {bs1770Meter, -20.0f, monoGold, monoCyan},
        {vuMeter, 3.0f, channelGold, channelRed},
        {ppmMeter, 3.0f, channelGold, monoCyan},
        {reconstructedPeakMeter, 0.09f, channelGold, channelRed},
        {reconstructedPeakMeter, 0.1f, channelRed, channelRed}, // over: the red marker
        {reconstructedPeakMeter, 4.0f, channelRed, channelRed},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "meter " << c.meter << " peak " << c.peak);
        EXPECT_EQ(device.peakMarkerFor(c.meter, c.peak), c.peakMarker);
        EXPECT_EQ(device.peak2MarkerFor(c.meter), c.peak2Marker);
    }
    EXPECT_EQ(monoGold->colour, juce::Colour(0xffdaa520));
    EXPECT_EQ(channelRed->colour, juce::Colour(0xffff0000));
    // One percent of the bars' width; mono markers as high as a mono bar, channel markers as
    // high as the whole channel area of the first per-channel meter.
    const auto& l = device.getLayout().window;
    EXPECT_EQ(monoGold->image.getBounds(), juce::Rectangle<int>(0, 0, 4, l.channels[0].getBounds().getHeight()));
    EXPECT_EQ(channelGold->image.getBounds(), juce::Rectangle<int>(0, 0, 4, l.channels[3].getBounds().getHeight()));
}

TEST(DirectDrawDevice, BackgroundsRedAreaAndPlainMonoMeters)
{
    Gui gui;
    const DirectDrawDevice device(makeLayout(720, 700, 2));
    const juce::Image& peaks = device.getBackground(reconstructedPeakMeter)->image;
    const int w = peaks.getWidth(), middle = peaks.getHeight() / 2;
    // -30 .. +5 dBFS: the red area covers the last 5/35 of the bar, from 0 dBFS on.
    const float x0 = 30.0f / 35.0f * (float) w;
    const juce::Colour red = juce::Colour(0xff850000).withAlpha(0.75f);
    EXPECT_NEAR(peaks.getPixelAt((int) x0 + 3, middle).getRed(), red.getRed() * 0.75f, 2.0f);
    EXPECT_EQ(peaks.getPixelAt((int) x0 - 3, middle).getRed(), 0);
    EXPECT_EQ(peaks.getPixelAt(w - 1, middle).getRed(), peaks.getPixelAt((int) x0 + 3, middle).getRed());
    // Under a bar too: the bar image holds the background.
    EXPECT_GT(device.getBar(reconstructedPeakMeter, 0)->image.getPixelAt(w - 2, 1).getRed(), 100);

    // Per-channel meters have dB lines; mono meters are plain black.
    const juce::Image& vu = device.getBackground(vuMeter)->image;
    int lit = 0;
    for (int x = 0; x < vu.getWidth(); ++x)
        lit += vu.getPixelAt(x, middle).getBrightness() > 0.0f;
    EXPECT_GT(lit, 30);
    for (int m : {cbsMeter, momentaryMeter, bs1770Meter})
    {
        const juce::Image& mono = device.getBackground(m)->image;
        for (int y = 0; y < mono.getHeight(); ++y)
            for (int x = 0; x < mono.getWidth(); ++x)
                ASSERT_EQ(mono.getPixelAt(x, y).getARGB(), 0xff000000u) << "meter " << m << " at " << x << ", " << y;
    }
}

/** What a channel name drawn as the display draws it looks like, alone on the background. */
juce::Image nameAlone(const juce::String& name, const juce::Font& font, juce::Rectangle<int> box)
{
    juce::Image image(juce::Image::RGB, box.getRight() + 1, box.getBottom() + 1, true);
    juce::Graphics g(image);
    g.fillAll(juce::Colour(0xff404040));
    g.setFont(font);
    g.setColour(juce::Colours::white);
    g.drawText(name, box, juce::Justification::centredRight, false);
    return image;
}

TEST(DirectDrawDevice, ChannelNamesAndPairLines)
{
    Gui gui;
    struct Case
    {
        int channels;
        std::vector<const char*> names;
    };
    const Case cases[] = {
        {2, {"L", "R"}},
        {6, {"Lf", "Rf", "C", "LFE", "Ls", "Rs"}},
        {8, {"Lf", "Rf", "C", "LFE", "Ls", "Rs", "Lb", "Rb"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.channels << " channels");
        const DirectDrawDevice device(makeLayout(720, 1000, c.channels));
        const auto& bars = device.getLayout().window.channels[ppmMeter];
        ASSERT_EQ(bars.getNumRectangles(), c.channels);
        const float fontHeight = std::min((float) bars.getRectangle(0).getHeight(), 0.027f * 1000.0f);
        const juce::Font font = makeScaleFont(fontHeight, juce::Font::bold);
        const juce::Image& composition = device.getComposition()->image;
        for (int k = 0; k < c.channels; ++k)
        {
            const auto r = bars.getRectangle(k);
            const int width = (int) std::ceil(font.getStringWidthFloat(c.names[(size_t) k]));
            const juce::Rectangle<int> box(r.getX() - 10 - width, r.getY(), width + 5, r.getHeight());
            const juce::Image expected = nameAlone(c.names[(size_t) k], font, box);
            for (int y = box.getY(); y < box.getBottom(); ++y)
                for (int x = box.getX(); x < box.getRight(); ++x)
                    ASSERT_EQ(composition.getPixelAt(x, y), expected.getPixelAt(x, y))
                        << "channel " << k << " at " << x << ", " << y;
        }

        // The one-pixel gap above channels 2, 4 and 6 is a dim line; the other gaps are black.
        const juce::Image& background = device.getBackground(ppmMeter)->image;
        const int top = bars.getRectangle(0).getY();
        for (int k = 1; k < c.channels; ++k)
        {
            const int gapRow = bars.getRectangle(k).getY() - top - 1;
            const juce::Colour pixel = background.getPixelAt(2, gapRow);
            if (k % 2 == 0)
                EXPECT_NEAR(pixel.getRed(), 0xe6 * 0.15f, 2.0f) << "gap above channel " << k;
            else
                EXPECT_EQ(pixel.getRed(), 0) << "gap above channel " << k;
        }
    }
}

TEST(DirectDrawDevice, BarAndMarkersLandWhereTheValuesSay)
{
    Gui gui;
    DirectDrawDevice device(makeLayout(720, 700, 2));
    const PixelFormat f = makeFormat(32);
    device.upload(f);
    MeterReadings readings;
    auto& vu = readings.meters[vuMeter];
    vu.value[1] = -12.5f;
    vu.peak[1] = -5.0f;
    vu.peak2[1] = 1.0f;
    const PixelBuffer frame = wholeFrame(device, readings);

    const auto r = device.getLayout().window.channels[vuMeter].getRectangle(1);
    const auto box = device.getLayout().window.channels[vuMeter].getBounds();
    const MeterScale s = device.getLayout().scales[vuMeter];
    const int length = DirectDrawDevice::barLength(s, r.getWidth(), r.getWidth(), -12.5f);
    const auto* gold = device.getChannelGoldMarker();
    const auto* red = device.getChannelRedMarker();
    const int goldLeft = *DirectDrawDevice::markerLeft(s, r, gold->pixels().width, -5.0f);
    const int redLeft = *DirectDrawDevice::markerLeft(s, r, red->pixels().width, 1.0f);
    ASSERT_GT(length, 100);

    const int y = r.getY() + r.getHeight() / 2;
    const int markerRow = (int) ((2L * (y - r.getY()) + 1) * gold->pixels().height / (2L * r.getHeight()));
    for (int x = r.getX(); x < r.getRight(); ++x)
    {
        std::uint32_t expected;
        if (x >= redLeft && x < redLeft + red->pixels().width)
            expected = pixelAt(red->pixels(), f, x - redLeft, markerRow);
        else if (x >= goldLeft && x < goldLeft + gold->pixels().width)
            expected = pixelAt(gold->pixels(), f, x - goldLeft, markerRow);
        else if (x < r.getX() + length)
            expected = pixelAt(device.getBar(vuMeter, 1)->pixels(), f, x - r.getX(), y - r.getY());
        else
            expected = pixelAt(device.getBackground(vuMeter)->pixels(), f, x - box.getX(), y - box.getY());
        ASSERT_EQ(pixelAt(frame.view(), f, x, y), expected) << "x " << x;
    }
    // Channel 0 reads -200: its row is the empty background.
    const auto r0 = device.getLayout().window.channels[vuMeter].getRectangle(0);
    for (int x = r0.getX(); x < r0.getRight(); ++x)
        ASSERT_EQ(pixelAt(frame.view(), f, x, r0.getY()),
                  pixelAt(device.getBackground(vuMeter)->pixels(), f, x - box.getX(), r0.getY() - box.getY()));
}

MeterReadings randomReadings(std::mt19937& random, const MeterLayout& layout)
{
    MeterReadings readings;
    for (int m = 0; m < numMeters; ++m)
    {
        const MeterScale& s = layout.scales[(size_t) m];
        std::uniform_real_distribution<float> level(s.minDb - 3.0f, s.maxDb + 3.0f);
        for (int c = 0; c < kestal::maxChannels; ++c)
        {
            auto& row = readings.meters[(size_t) m];
            const bool silent = random() % 8 == 0;
            row.value[(size_t) c] = silent ? kestal::noLevel : level(random);
            row.peak[(size_t) c] = random() % 8 == 0 ? kestal::noLevel : level(random);
            row.peak2[(size_t) c] = random() % 8 == 0 ? kestal::noLevel : level(random);
            if (m == reconstructedPeakMeter && random() % 3 == 0)
                row.peak[(size_t) c] = random() % 2 == 0 ? 0.1f : 0.09f;
        }
    }
    return readings;
}

// The drawing thread draws into two buffers in turn and draws only what differs from what a
// buffer holds, then puts only what differs from the screen. Both must give exactly the frame
// drawn whole, whatever the values do: a random walk, jumps, silence, peaks at the red limit.
TEST(DirectDrawDevice, FramesDrawnPieceByPieceEqualFramesDrawnWhole)
{
    Gui gui;
    for (int bits : {32, 16})
        for (int channels : {2, 8})
        {
            SCOPED_TRACE(testing::Message() << bits << " bits, " << channels << " channels");
            DirectDrawDevice device(makeLayout(320, 340, channels, 2, 1));
            const PixelFormat f = makeFormat(bits);
            device.upload(f);
            const auto& area = device.getLayout().windowArea;
            PixelBuffer buffers[2] = {PixelBuffer(area.getWidth(), area.getHeight(), f.bytesPerPixel()),
                                      PixelBuffer(area.getWidth(), area.getHeight(), f.bytesPerPixel())};
            PixelBuffer screen(area.getWidth(), area.getHeight(), f.bytesPerPixel());
            FramePictures inBuffer[2], onScreen;
            std::mt19937 random(7);
            MeterReadings readings = randomReadings(random, device.getLayout());
            for (auto& b : buffers)
                device.drawComposition(b.view());
            device.drawComposition(screen.view());

            for (int frame = 0; frame < 30; ++frame)
            {
                // Mostly small steps as programme moves a meter, sometimes a new set of values.
                if (frame % 10 == 9)
                    readings = randomReadings(random, device.getLayout());
                else
                    for (auto& row : readings.meters)
                        for (auto& v : row.value)
                            v += (float) ((int) (random() % 5) - 2) * 0.4f;
                const PixelView& target = buffers[frame % 2].view();
                std::vector<PixelRect> changed;
                device.drawFrame(target, readings, inBuffer[frame % 2], onScreen, changed);
                for (const auto& part : changed)
                    copyPixels(screen.view(), part.x, part.y, target, part.x, part.y, part.width, part.height,
                               screen.view().bounds());

                const PixelBuffer whole = wholeFrame(device, readings);
                const auto inTarget = firstDifference(target, whole.view(), f);
                ASSERT_FALSE(inTarget.has_value()) << "frame " << frame << " buffer at " << inTarget->toString();
                const auto shown = firstDifference(screen.view(), whole.view(), f);
                ASSERT_FALSE(shown.has_value()) << "frame " << frame << " screen at " << shown->toString();
            }
        }
}

TEST(DirectDrawDevice, MissingBackgroundLeavesNoOldBars)
{
    Gui gui;
    DirectDrawDevice device(makeLayout(400, 300, 2));
    const PixelFormat f = makeFormat(32);
    device.upload(f);
    MeterReadings full;
    for (auto& row : full.meters)
        row.value.fill(0.0f);
    const auto& area = device.getLayout().windowArea;
    PixelBuffer target(area.getWidth(), area.getHeight(), f.bytesPerPixel());
    device.drawComposition(target.view());
    FramePictures inTarget, onScreen;
    std::vector<PixelRect> changed;
    device.drawFrame(target.view(), full, inTarget, onScreen, changed);

    // The PPM meter loses its background (as a failed upload would) and its values go.
    device.dropBackground(ppmMeter);
    FramePictures fresh;
    device.drawFrame(target.view(), MeterReadings(), fresh, onScreen, changed);
    const auto box = device.getLayout().window.channels[ppmMeter].getBounds();
    const std::uint32_t black = f.colourBits(f.pack(0, 0, 0));
    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x)
            ASSERT_EQ(pixelAt(target.view(), f, x, y), black) << x << ", " << y;
}

// The Processor wakes the display after every block; while a frame takes long, every wake-up
// that comes meanwhile adds up to one frame more, never a queue of them.
TEST(DirectDrawDevice, WakeUpsDuringASlowFrameGiveOneMoreFrame)
{
    WakeSignal signal;
    ASSERT_TRUE(signal.isValid());
    signal.raise();
    ASSERT_TRUE(signal.take()); // the frame begins

    std::thread processor([&signal] {
        for (int i = 0; i < 1000; ++i)
            signal.raise();
    });
    processor.join(); // ...and is still being drawn while all of them come

    int frames = 0;
    while (signal.wait(-1, 0))
    {
        ASSERT_TRUE(signal.take());
        ++frames;
    }
    EXPECT_EQ(frames, 1);
    EXPECT_FALSE(signal.take());
}
} // namespace
