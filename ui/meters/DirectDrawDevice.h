#pragma once
// The images of one layout of the live meter display and the frames composed from them. The
// images (frames, titles, scales and channel names in one composition image, each meter's
// empty background, each bar at full length over its background, four peak markers) are drawn
// once per layout on the message thread. The drawing thread converts them once into the
// window's pixel format, and then a frame only copies pixels: each channel's bar up to its
// value, the background beyond it, and the markers at the peaks.

#include "ui/meters/Surface.h"
#include "ui/scale/MeterLayout.h"

#include "filters/Filter.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

/** The six meters' values for one frame, read once at its start. -200: nothing to show. */
struct MeterReadings
{
    struct Row
    {
        std::array<float, kestal::maxChannels> value, peak, peak2;
    };
    std::array<Row, numMeters> meters;

    MeterReadings();
};

/** Everything a channel's rectangle shows; its pixels depend on this alone. */
struct ChannelPicture
{
    int barLength = 0;                   // pixels of bar from the left end; 0: none
    const Surface* peakMarker = nullptr; // the peak-hold marker and its left edge
    int peakLeft = 0;
    const Surface* peak2Marker = nullptr; // the second row's marker, drawn over the first
    int peak2Left = 0;

    bool operator==(const ChannelPicture& o) const
    {
        return barLength == o.barLength && peakMarker == o.peakMarker && peakLeft == o.peakLeft
               && peak2Marker == o.peak2Marker && peak2Left == o.peak2Left;
    }
    bool operator!=(const ChannelPicture& o) const { return !(*this == o); }
};

/** What a buffer (or the screen) holds in every channel rectangle; not valid until a frame has
    drawn the whole of every meter into it. */
struct FramePictures
{
    bool valid = false;
    std::array<ChannelPicture, numMeters * kestal::maxChannels> channels;

    ChannelPicture& at(int meter, int channel) { return channels[(size_t) (meter * kestal::maxChannels + channel)]; }
};

class DirectDrawDevice
{
public:
    /** Message thread: draws every image of the layout's window set, in the order composition,
        meter surfaces (meter 0 .. 5; a per-channel meter's bars before its background),
        markers. An image with a side below one pixel is left out. */
    explicit DirectDrawDevice(const MeterLayout& layout);
    ~DirectDrawDevice();

    DirectDrawDevice(const DirectDrawDevice&) = delete;
    DirectDrawDevice& operator=(const DirectDrawDevice&) = delete;

    const MeterLayout& getLayout() const { return layout; }

    /** Drawing thread: converts every image into the window's format, once per layout and
        window. An image that cannot be converted is missing from the frames. */
    void upload(const PixelFormat& format);
    const std::optional<PixelFormat>& getFormat() const { return format; }

    /** Copies the composition image (everything that never changes) into a whole buffer. */
    void drawComposition(const PixelView& target) const;

    /** Draws a frame into `target`, which holds `inTarget`, and notes what it now holds. Only
        what differs from `inTarget` is drawn (every meter whole when it is not valid).
        `changed` receives the parts of the window that differ from `onScreen`, which is then
        updated too: putting them on screen shows the frame. */
    void drawFrame(const PixelView& target, const MeterReadings& readings, FramePictures& inTarget,
                   FramePictures& onScreen, std::vector<PixelRect>& changed) const;

    /** A meter's empty background over the bounding box of its bars; black when the
        background is missing, so no old bar stays visible. */
    void drawMeterBackground(const PixelView& target, int meter) const;

    /** What a channel shows for these readings. */
    ChannelPicture pictureOf(int meter, int channel, const MeterReadings& readings) const;

    /** Bars a meter shows: 1 or the layout's channel count, no more than it has rectangles. */
    int barsShown(int meter) const;

    // The pure geometry of a frame.
    /** Pixels of bar for `value` on a bar `barWidth` wide whose image is `imageWidth` wide:
        round((min(value, maxDb) - minDb) × scale × barWidth), at most the image's width; 0
        below minDb (or for no number at all). */
    static int barLength(const MeterScale& scale, int barWidth, int imageWidth, float value);
    /** Left edge of a marker `markerWidth` wide for `value` on bar `r`: centred on the value's
        position, at least half a marker in from the bar's start and ending no later than the
        bar's end. Nothing below minDb or on a bar of no width. */
    static std::optional<int> markerLeft(const MeterScale& scale, juce::Rectangle<int> r, int markerWidth, float value);

    /** The peak-hold marker of a meter for a held peak: the meter's own, except that the
        reconstructed-peak meter shows peaks of 0.1 dBFS or more with the red one. */
    const ColoredSurface* peakMarkerFor(int meter, float peak) const;
    const ColoredSurface* peak2MarkerFor(int meter) const { return peak2Markers[(size_t) meter]; }

    const Surface* getComposition() const { return composition.get(); }
    const Surface* getBackground(int meter) const { return backgrounds[(size_t) meter].get(); }
    const Surface* getBar(int meter, int channel) const;
    const ColoredSurface* getChannelGoldMarker() const { return channelGoldMarker.get(); }
    const ColoredSurface* getChannelRedMarker() const { return channelRedMarker.get(); }
    const ColoredSurface* getMonoGoldMarker() const { return monoGoldMarker.get(); }
    const ColoredSurface* getMonoCyanMarker() const { return monoCyanMarker.get(); }

    /** Drops a meter's background (as a failed upload would). For tests of a missing surface. */
    void dropBackground(int meter) { backgrounds[(size_t) meter].reset(); }

private:
    // Rendering, message thread.
    void renderBackground();
    void paintMeterTitleAndScale(int meter, juce::Graphics& g) const;
    void paintChannelNames(juce::Graphics& g, const juce::RectangleList<int>& rects) const;
    void createMeterSurfaces();
    void createMonoMeterSurfaces(int meter);
    void createHorizontalBars(int meter);
    void createMarkerSurfaces();
    void paintMeterBackground(juce::Graphics& g, juce::Rectangle<int> rect, int meter) const;
    static void paintBar(juce::Graphics& g, juce::Rectangle<int> r, juce::Colour c);
    static void paintMarker(ColoredSurface& marker);

    // Frames, drawing thread.
    void drawChannelSpan(const PixelView& target, int meter, int channel, const ChannelPicture& picture, int x0,
                         int x1) const;
    void drawWholeMeter(const PixelView& target, int meter, const MeterReadings& readings, FramePictures& inTarget) const;
    juce::Rectangle<int> channelRect(int meter, int channel) const;
    static bool usable(const Surface* s) { return s != nullptr && s->isUploaded(); }

    const MeterLayout layout;
    std::optional<PixelFormat> format;
    // The window set's bars as every frame reads them.
    std::array<int, numMeters> shown{};
    std::array<std::array<juce::Rectangle<int>, kestal::maxChannels>, numMeters> barRects{};
    std::array<juce::Rectangle<int>, numMeters> boxes{}; // bounding box of each meter's bars

    std::unique_ptr<Surface> composition;
    std::unique_ptr<ColoredSurface> channelGoldMarker, channelRedMarker, monoGoldMarker, monoCyanMarker;
    std::array<std::array<std::unique_ptr<ColoredSurface>, kestal::maxChannels>, numMeters> bars;
    std::array<std::unique_ptr<Surface>, numMeters> backgrounds;
    std::array<const ColoredSurface*, numMeters> peakMarkers{};
    std::array<const ColoredSurface*, numMeters> peak2Markers{};
};
