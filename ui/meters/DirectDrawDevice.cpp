/*
 * Draws the meter window into raw pixel buffers. On the message thread, the constructor paints
 * once per layout the whole window's background, each meter's empty background, the bar images and
 * the marker lozenges as Surfaces. On the drawing thread, upload converts these to the target's
 * PixelFormat, and drawFrame then only copies pixels. Each channel's state is a ChannelPicture
 * holding the bar length and the marker places. drawFrame compares it with what was last drawn
 * into the target and with what is on screen, redraws only the x spans that differ, and reports
 * one changed rectangle per meter. Both records start invalid, which makes drawFrame draw
 * everything and report whole boxes.
 */
#include "ui/meters/DirectDrawDevice.h"

#include <algorithm>
#include <cmath>

namespace
{
const juce::Colour windowBackground(0xff404040);
const juce::Colour titleColour(0xffe6e6e6);
const juce::Colour lineColour(0xffe6e6e6);
const juce::Colour overZeroColour(0xff850000);
const juce::Colour goldenrod(0xffdaa520);
// cyan and red are also compared with meterTable's peakColour to choose the second marker, so
// their values must equal the table's.
const juce::Colour cyan(0xff00ffff);
const juce::Colour red(0xffff0000);

int round(float x)
{
    return juce::roundToInt(x);
}

bool isPerChannel(int meter)
{
    // A meter is per-channel when its table row's perChannel is non-zero; the others get a single
    // bar from rectangle 0.
    return meterTable[meter].perChannel != 0;
}

PixelRect toPixelRect(juce::Rectangle<int> r)
{
    return {r.getX(), r.getY(), r.getWidth(), r.getHeight()};
}

// The x ranges of a channel rectangle where two pictures may differ: the bar between the two
// lengths, and the old and new places of every marker that moved.
struct Spans
{
    // At most five ranges: one for the bar, and an old and a new place for each of the two
    // markers.
    std::array<std::pair<int, int>, 5> items;
    int count = 0;

    void add(int from, int to)
    {
        // Empty or reversed ranges are dropped, so a zero-width marker adds nothing.
        if (to > from)
            items[(size_t) count++] = {from, to};
    }

    void addMarker(const Surface* marker, int left)
    {
        if (marker != nullptr)
            add(left, left + marker->pixels().width);
    }

    // Sorted, with overlapping and touching ranges joined.
    void merge()
    {
        // An insertion sort by start, with pairs compared by first and then by second; there are
        // never more than five items.
        for (int i = 1; i < count; ++i)
            for (int j = i; j > 0 && items[(size_t) j] < items[(size_t) j - 1]; --j)
                std::swap(items[(size_t) j], items[(size_t) j - 1]);
        int joined = 0;
        for (int i = 0; i < count; ++i)
        {
            // A range that starts at or before the previous one's end is joined to it: {10,20} and
            // {20,30} become {10,30}.
            if (joined > 0 && items[(size_t) i].first <= items[(size_t) joined - 1].second)
                items[(size_t) joined - 1].second = std::max(items[(size_t) joined - 1].second, items[(size_t) i].second);
            else
                items[(size_t) joined++] = items[(size_t) i];
        }
        count = joined;
    }
};

Spans changedSpans(const ChannelPicture& a, const ChannelPicture& b, juce::Rectangle<int> r)
{
    Spans spans;
    // Identical pictures give no spans.
    if (a == b)
        return spans;
    // The bar's change runs from the shorter length to the longer one, from the rectangle's left:
    // lengths 40 and 55 at x 100 give 140 to 155.
    if (a.barLength != b.barLength)
        spans.add(r.getX() + std::min(a.barLength, b.barLength), r.getX() + std::max(a.barLength, b.barLength));
    // When a marker moved or changed, both its old place and its new place are redrawn; a null
    // marker adds no range.
    if (a.peakMarker != b.peakMarker || a.peakLeft != b.peakLeft)
    {
        spans.addMarker(a.peakMarker, a.peakLeft);
        spans.addMarker(b.peakMarker, b.peakLeft);
    }
    if (a.peak2Marker != b.peak2Marker || a.peak2Left != b.peak2Left)
    {
        spans.addMarker(a.peak2Marker, a.peak2Left);
        spans.addMarker(b.peak2Marker, b.peak2Left);
    }
    spans.merge();
    return spans;
}
} // namespace

MeterReadings::MeterReadings()
{
    for (auto& row : meters)
    {
        row.value.fill(kestal::noLevel);
        row.peak.fill(kestal::noLevel);
        row.peak2.fill(kestal::noLevel);
    }
}

DirectDrawDevice::DirectDrawDevice(const MeterLayout& l) : layout(l)
{
    for (int m = 0; m < numMeters; ++m)
    {
        const auto& rects = layout.window.channels[(size_t) m];
        // The bars shown are limited by the meter's channel count for this layout, by the
        // rectangles the layout gives it and by kestal::maxChannels.
        shown[(size_t) m] = std::min({barsOfMeter(m, layout.channelCount), rects.getNumRectangles(), kestal::maxChannels});
        for (int c = 0; c < shown[(size_t) m]; ++c)
            barRects[(size_t) m][(size_t) c] = rects.getRectangle(c);
        // The box of all the meter's channel rectangles, which the background image covers.
        boxes[(size_t) m] = rects.getBounds();
    }
    renderBackground();
    createMeterSurfaces();
    createMarkerSurfaces();
}

DirectDrawDevice::~DirectDrawDevice() = default;

//==============================================================================
// The images of a layout (message thread).

void DirectDrawDevice::renderBackground()
{
    // An RGB image of the whole window; if it is not valid, nothing is painted into it.
    composition = std::make_unique<Surface>(juce::Image::RGB, layout.windowArea.getWidth(),
                                            layout.windowArea.getHeight());
    if (!composition->image.isValid())
        return;
    juce::Graphics g(composition->image);
    g.fillAll(windowBackground);
    for (int m = 0; m < numMeters; ++m)
    {
        paintMeterTitleAndScale(m, g);
        paintChannelNames(g, layout.window.channels[(size_t) m]);
    }
}

void DirectDrawDevice::paintMeterTitleAndScale(int meter, juce::Graphics& g) const
{
    const auto& bars = layout.window.channels[(size_t) meter];
    if (bars.isEmpty())
        return; // a box too small for any bar has no frame, title or scale to place either
    const auto b = bars.getBounds();
    // The frame lies 2 pixels outside the bars on every side, and the title starts at its left
    // edge just below it.
    const juce::Rectangle<int> frame(b.getX() - 2, b.getY() - 2, std::max(0, b.getWidth() + 4),
                                     std::max(0, b.getHeight() + 4));
    g.setColour(juce::Colours::black);
    g.fillRect(frame);
    g.setColour(juce::Colours::white);
    g.drawRect(frame.toFloat(), 1.0f);

    const juce::String title = getMeterTitle(meter, layout.bs1770Mode);
    const juce::Font& font = layout.titleFont;
    g.setFont(font);
    g.setColour(titleColour);
    // The text box is exactly as wide as the title and as tall as the font.
    g.drawText(title, frame.getX(), frame.getBottom(), (int) std::ceil(font.getStringWidthFloat(title)),
               round(font.getHeight()), juce::Justification::left, false);

    drawHorizontalMeterScale(g, layout.scales[(size_t) meter], b.toFloat(), layout.windowArea.getHeight(),
                             juce::Colours::white, 0);
}

void DirectDrawDevice::paintChannelNames(juce::Graphics& g, const juce::RectangleList<int>& rects) const
{
    const int n = rects.getNumRectangles();
    // A single bar gets no channel name.
    if (n < 2)
        return;
    // A name is no taller than a bar and no taller than 2.7% of the window's height: a 600-pixel
    // window caps it at 16.2.
    const float height = std::min((float) rects.getRectangle(0).getHeight(),
                                  0.027f * (float) layout.windowArea.getHeight());
    const juce::Font font = makeScaleFont(height, juce::Font::bold);
    g.setFont(font);
    g.setColour(juce::Colours::white);
    for (int k = 0; k < n; ++k)
    {
        const auto r = rects.getRectangle(k);
        const juce::String name(getChannelName(k, n));
        const int width = (int) std::ceil(font.getStringWidthFloat(name));
        // Ends 5 pixels left of the bar.
        g.drawText(name, r.getX() - 10 - width, r.getY(), width + 5, r.getHeight(), juce::Justification::centredRight,
                   false);
    }
}

void DirectDrawDevice::createMeterSurfaces()
{
    for (int m = 0; m < numMeters; ++m)
    {
        // A mono meter gets its background and one bar from createMonoMeterSurfaces. A per-channel
        // meter gets bars cut from one painted image, and a background of the whole channel area.
        if (!isPerChannel(m))
        {
            createMonoMeterSurfaces(m);
            continue;
        }
        createHorizontalBars(m);
        const auto b = layout.window.channels[(size_t) m].getBounds();
        // The same size as boxes[m], which drawMeterBackground and drawChannelSpan copy it into.
        auto background = std::make_unique<Surface>(juce::Image::RGB, b.getWidth(), b.getHeight());
        if (background->image.isValid())
        {
            juce::Graphics g(background->image);
            paintMeterBackground(g, background->image.getBounds(), m);
        }
        backgrounds[(size_t) m] = std::move(background);
    }
}

void DirectDrawDevice::createMonoMeterSurfaces(int meter)
{
    const auto& rects = layout.window.channels[(size_t) meter];
    const auto b = rects.getBounds();
    auto background = std::make_unique<Surface>(juce::Image::RGB, b.getWidth(), b.getHeight());
    if (background->image.isValid())
    {
        juce::Graphics g(background->image);
        paintMeterBackground(g, background->image.getBounds(), meter);
    }
    backgrounds[(size_t) meter] = std::move(background);

    // A meter without rectangles keeps its background, but bars[m][0] stays empty.
    if (rects.isEmpty())
        return;
    const juce::Colour c = goldenrod.withAlpha(0.6f);
    const auto r = rects.getRectangle(0);
    // The bar image carries the background under its gradient, so copying a part of it draws both
    // together.
    auto bar = std::make_unique<ColoredSurface>(juce::Image::ARGB, r.getWidth(), r.getHeight(), c);
    if (bar->image.isValid())
    {
        juce::Graphics g(bar->image);
        paintMeterBackground(g, bar->image.getBounds(), meter);
        paintBar(g, bar->image.getBounds(), c);
    }
    bars[(size_t) meter][0] = std::move(bar);
}

void DirectDrawDevice::createHorizontalBars(int meter)
{
    // The bars are painted once into one image of the meter's background and cut from it, so
    // each bar image is its channel's strip of background with the bar over it.
    const auto& rects = layout.window.channels[(size_t) meter];
    const auto b = rects.getBounds();
    // An empty area leaves every bar of this meter null.
    if (b.isEmpty())
        return;
    const juce::Colour c = goldenrod.withAlpha(0.6f);
    juce::Image working(juce::Image::ARGB, b.getWidth(), b.getHeight(), true, juce::SoftwareImageType());
    // The same limit as shown[], so every bar that is drawn has an image.
    const int n = std::min({layout.channelCount, rects.getNumRectangles(), kestal::maxChannels});
    {
        juce::Graphics g(working);
        paintMeterBackground(g, working.getBounds(), meter);
        for (int k = 0; k < n; ++k)
        {
            const auto r = rects.getRectangle(k);
            // Each bar is painted in its own strip of the working image, at x 0 and with y
            // measured from the area's top.
            paintBar(g, {0, r.getY() - b.getY(), r.getWidth(), r.getHeight()}, c);
        }
    }
    for (int k = 0; k < n; ++k)
    {
        const auto r = rects.getRectangle(k);
        auto bar = std::make_unique<ColoredSurface>(juce::Image::ARGB, 0, 0, c);
        // The surface is made 0×0 and then given the channel's strip of the working image.
        bar->image = copyImagePart(working, {0, r.getY() - b.getY(), r.getWidth(), r.getHeight()});
        bars[(size_t) meter][(size_t) k] = std::move(bar);
    }
}

void DirectDrawDevice::paintMeterBackground(juce::Graphics& g, juce::Rectangle<int> rect, int meter) const
{
    const MeterScale& s = layout.scales[(size_t) meter];
    const int x = rect.getX(), y = rect.getY(), w = rect.getWidth(), h = rect.getHeight();
    // For reconstructed peaks the part above 0 dBFS is tinted red. With minDb −60 and scale 1/66,
    // x0 is 60/66 of w, for example 545 of 600.
    if (meterTable[meter].reconstructedPeak != 0)
    {
        // The part of the bar above 0 dBFS, from the image's left edge.
        const float x0 = (0.0f - s.minDb) * s.scale * (float) w;
        g.setColour(overZeroColour.withAlpha(0.75f));
        g.fillRect(juce::Rectangle<float>(x0, (float) y, (float) w - x0, (float) h));
    }
    // Mono meters get only the red area, with no dB lines and no pair dividers.
    if (!isPerChannel(meter))
        return;

    // dB lines, three pixels wide at the labelled values; none at either end.
    g.setColour(lineColour.withAlpha(0.25f));
    const float span = s.maxDb - s.minDb;
    // One place per whole dB, at x + round(w·i/span): a 66 dB span gives 65 lines inside the bar.
    const int steps = round(span);
    const int lineTop = round((float) h * 0.03f), lineHeight = round((float) h * 0.94f);
    float nextLabel = s.minDb + (float) s.tickStep;
    for (int i = 1; i < steps; ++i)
    {
        const int p = round((float) (w * i) / span) + x;
        // Every tickStep-th step from minDb is a labelled value and gets a 3-pixel line centred on
        // p. With tickStep 6, these are steps 6, 12, 18 and so on.
        if (s.minDb + (float) i == nextLabel)
        {
            nextLabel += (float) s.tickStep;
            g.fillRect(p - 1, lineTop, 3, lineHeight);
        }
        else
        {
            g.fillRect(p, lineTop, 1, lineHeight);
        }
    }

    // The gap above channels 2, 4 and 6 divides the channel pairs.
    const auto& rects = layout.window.channels[(size_t) meter];
    if (rects.isEmpty())
        return;
    g.setColour(lineColour.withAlpha(0.15f));
    const int top = rects.getRectangle(0).getY();
    // Each line is one pixel above its bar. Its y is measured from the first bar's top, where the
    // image starts.
    for (int k = 2; k < rects.getNumRectangles(); k += 2)
    {
        const auto r = rects.getRectangle(k);
        g.fillRect(0, r.getY() - top - 1, r.getWidth(), 1);
    }
}

void DirectDrawDevice::paintBar(juce::Graphics& g, juce::Rectangle<int> r, juce::Colour c)
{
    const float y = (float) r.getY(), w = (float) r.getWidth(), h = (float) r.getHeight();
    const int half = r.getHeight() / 2;
    const juce::Colour clear(0x00ffffff), sheen = juce::Colours::white.withAlpha(0.3f);

    // Dimmer at the start, full at the end, with a sheen over the upper and lower halves.
    g.setGradientFill(juce::ColourGradient(c.withMultipliedAlpha(0.5f), 0.0f, 0.0f, c, w, 0.0f, false));
    // The base gradient runs horizontally, from half alpha at x 0 to the full colour at x = w.
    g.fillRect(r);
    // The upper sheen fades in from clear at the top to 30% white at the middle, and the lower one
    // fades back out toward the bottom.
    g.setGradientFill(juce::ColourGradient(clear, 0.0f, y, sheen, 0.0f, y + (float) half, false));
    g.fillRect(r.getX(), r.getY(), r.getWidth(), half);
    g.setGradientFill(juce::ColourGradient(sheen, 0.0f, y + (float) half, clear, 0.0f, y + (float) half + h * 0.5f, false));
    g.fillRect(r.getX(), r.getY() + half, r.getWidth(), half);
}

void DirectDrawDevice::createMarkerSurfaces()
{
    // The per-channel marker size comes from the first per-channel meter in the table, and the
    // mono size from meter 0.
    const auto firstPerChannel = std::find_if(std::begin(meterTable), std::end(meterTable),
                                              [](const MeterDescription& row) { return row.perChannel != 0; });
    const auto a = layout.window.channels[0].getBounds();
    const auto b = layout.window.channels[(size_t) (firstPerChannel - std::begin(meterTable))].getBounds();
    // Markers are 1% of the area's width: a 500-pixel area gives 5-pixel markers.
    const int monoWidth = round((float) a.getWidth() * 0.01f), channelWidth = round((float) b.getWidth() * 0.01f);

    auto make = [](int w, int h, juce::Colour c) {
        auto marker = std::make_unique<ColoredSurface>(juce::Image::RGB, w, h, c);
        paintMarker(*marker);
        return marker;
    };
    monoGoldMarker = make(monoWidth, a.getHeight(), goldenrod);
    monoCyanMarker = make(monoWidth, a.getHeight(), cyan);
    // The height of the whole channel area: each frame stretches it to the channel it marks.
    channelGoldMarker = make(channelWidth, b.getHeight(), goldenrod);
    channelRedMarker = make(channelWidth, b.getHeight(), red);

    // Every peak hold uses a gold marker of its meter's kind. The second marker follows the
    // table's peakColour: cyan gives the mono cyan marker, red gives the channel red one, and any
    // other value leaves the entry untouched.
    for (int m = 0; m < numMeters; ++m)
    {
        peakMarkers[(size_t) m] = isPerChannel(m) ? channelGoldMarker.get() : monoGoldMarker.get();
        if (meterTable[m].peakColour == cyan.getARGB())
            peak2Markers[(size_t) m] = monoCyanMarker.get();
        else if (meterTable[m].peakColour == red.getARGB())
            peak2Markers[(size_t) m] = channelRedMarker.get();
    }
}

void DirectDrawDevice::paintMarker(ColoredSurface& marker)
{
    // An image that was not allocated stays unpainted.
    if (!marker.image.isValid())
        return;
    juce::Graphics g(marker.image);
    const float w = (float) marker.image.getWidth(), h = (float) marker.image.getHeight();
    // The lozenge fills the image, with a corner size of half its width.
    juce::LookAndFeel_V2::drawGlassLozenge(g, 0.0f, 0.0f, w, h, marker.colour, 1.0f, w * 0.5f, true, true, true, true);
}

//==============================================================================
// Frames (drawing thread).

void DirectDrawDevice::upload(const PixelFormat& f)
{
    // Kept so that fills can pack black. Until upload runs, the meter and channel draws do
    // nothing.
    format = f;
    // Surface::upload is given the format for each surface that exists.
    auto convert = [&f](Surface* s) {
        if (s != nullptr)
            s->upload(f);
    };
    convert(composition.get());
    for (auto& meterBars : bars)
        for (auto& bar : meterBars)
            convert(bar.get());
    for (auto& background : backgrounds)
        convert(background.get());
    for (Surface* marker : {(Surface*) channelGoldMarker.get(), (Surface*) channelRedMarker.get(),
                            (Surface*) monoGoldMarker.get(), (Surface*) monoCyanMarker.get()})
        convert(marker);
}

const Surface* DirectDrawDevice::getBar(int meter, int channel) const
{
    // This can be null: mono meters only fill channel 0, and an empty area leaves no bars.
    return bars[(size_t) meter][(size_t) channel].get();
}

int DirectDrawDevice::barsShown(int meter) const
{
    return shown[(size_t) meter];
}

juce::Rectangle<int> DirectDrawDevice::channelRect(int meter, int channel) const
{
    return barRects[(size_t) meter][(size_t) channel];
}

int DirectDrawDevice::barLength(const MeterScale& s, int barWidth, int imageWidth, float value)
{
    // The negated test also turns away NaN; any value below minDb draws no bar.
    if (!(value >= s.minDb))
        return 0;
    const float v = std::min(value, s.maxDb);
    // The length is (v − minDb)·scale·barWidth, capped at the bar image's width. With minDb −60,
    // scale 1/66 and width 660, −30 dB gives 300.
    return std::clamp(round((v - s.minDb) * s.scale * (float) barWidth), 0, std::max(0, imageWidth));
}

std::optional<int> DirectDrawDevice::markerLeft(const MeterScale& s, juce::Rectangle<int> r, int markerWidth,
                                                float value)
{
    if (!(value >= s.minDb) || r.getWidth() <= 0)
        return std::nullopt;
    const float v = std::min(value, s.maxDb);
    // Centred on the value, then kept in the rectangle. For x 100 to 400 and width 6, the left
    // lies between 103 and 394.
    const int centred = round((v - s.minDb) * s.scale * (float) r.getWidth()) - markerWidth / 2 + r.getX();
    // On a bar too short for both limits the end of the bar wins.
    return std::min(std::max(centred, r.getX() + markerWidth / 2), r.getRight() - markerWidth);
}

const ColoredSurface* DirectDrawDevice::peakMarkerFor(int meter, float peak) const
{
    // A reconstructed-peak meter shows its peak hold in red once the peak is 0.1 or more.
    if (meterTable[meter].reconstructedPeak != 0 && peak >= 0.1f)
        return channelRedMarker.get();
    return peakMarkers[(size_t) meter];
}

ChannelPicture DirectDrawDevice::pictureOf(int meter, int channel, const MeterReadings& readings) const
{
    const auto r = channelRect(meter, channel);
    const MeterScale& s = layout.scales[(size_t) meter];
    const auto& row = readings.meters[(size_t) meter];
    ChannelPicture picture;
    // Without a usable bar, barLength keeps the value ChannelPicture starts with.
    if (const Surface* bar = getBar(meter, channel); usable(bar))
        picture.barLength = barLength(s, r.getWidth(), bar->pixels().width, row.value[(size_t) channel]);

    const Surface* peak = peakMarkerFor(meter, row.peak[(size_t) channel]);
    // A marker is recorded only when its surface is usable and its value is at least minDb.
    if (usable(peak))
        if (auto left = markerLeft(s, r, peak->pixels().width, row.peak[(size_t) channel]))
        {
            picture.peakMarker = peak;
            picture.peakLeft = *left;
        }
    const Surface* peak2 = peak2Markers[(size_t) meter];
    if (usable(peak2))
        if (auto left = markerLeft(s, r, peak2->pixels().width, row.peak2[(size_t) channel]))
        {
            picture.peak2Marker = peak2;
            picture.peak2Left = *left;
        }
    return picture;
}

void DirectDrawDevice::drawComposition(const PixelView& target) const
{
    // Copied at the origin and clipped to the whole target.
    if (usable(composition.get()))
        copyPixels(target, 0, 0, composition->pixels(), 0, 0, target.width, target.height, target.bounds());
}

void DirectDrawDevice::drawMeterBackground(const PixelView& target, int meter) const
{
    // Needs upload's format to pack black for a missing background.
    if (!format)
        return;
    const PixelRect box = toPixelRect(boxes[(size_t) meter]);
    const Surface* background = backgrounds[(size_t) meter].get();
    // Copies the whole box, clipped to it.
    if (usable(background))
        copyPixels(target, box.x, box.y, background->pixels(), 0, 0, box.width, box.height, box);
    else
        fillPixels(target, box, *format, format->pack(0, 0, 0));
}

void DirectDrawDevice::drawChannelSpan(const PixelView& target, int meter, int channel, const ChannelPicture& picture,
                                       int x0, int x1) const
{
    const PixelRect r = toPixelRect(channelRect(meter, channel));
    // The requested x range, clipped to the channel rectangle.
    const PixelRect span = PixelRect{x0, r.y, x1 - x0, r.height}.intersection(r);
    if (span.isEmpty() || !format)
        return;

    // The bar up to its length, the empty background beyond it (black when it is missing).
    const int barEnd = r.x + picture.barLength;
    // barLength is non-zero only when pictureOf found a usable bar, so the bar exists here.
    if (picture.barLength > 0)
        copyPixels(target, r.x, r.y, getBar(meter, channel)->pixels(), 0, 0, picture.barLength, r.height, span);
    // The background image is placed at the box's origin and clipped to the part past the bar, so
    // it lines up with the channel's place in the box.
    const PixelRect rest = span.intersection({barEnd, r.y, r.right() - barEnd, r.height});
    if (!rest.isEmpty())
    {
        const Surface* background = backgrounds[(size_t) meter].get();
        const auto& box = boxes[(size_t) meter];
        if (usable(background))
            copyPixels(target, box.getX(), box.getY(), background->pixels(), 0, 0, box.getWidth(), box.getHeight(), rest);
        else
            fillPixels(target, rest, *format, format->pack(0, 0, 0));
    }

    // The markers stretched to the channel's height, the second row's over the peak hold's.
    if (picture.peakMarker != nullptr)
        stretchPixelsDown(target, {picture.peakLeft, r.y, picture.peakMarker->pixels().width, r.height},
                          picture.peakMarker->pixels(), span);
    if (picture.peak2Marker != nullptr)
        stretchPixelsDown(target, {picture.peak2Left, r.y, picture.peak2Marker->pixels().width, r.height},
                          picture.peak2Marker->pixels(), span);
}

void DirectDrawDevice::drawWholeMeter(const PixelView& target, int meter, const MeterReadings& readings,
                                      FramePictures& inTarget) const
{
    // The background goes first, then every shown channel over its full width, and each picture is
    // recorded as drawn into the target.
    drawMeterBackground(target, meter);
    for (int c = 0; c < barsShown(meter); ++c)
    {
        const ChannelPicture picture = pictureOf(meter, c, readings);
        const auto r = channelRect(meter, c);
        drawChannelSpan(target, meter, c, picture, r.getX(), r.getRight());
        inTarget.at(meter, c) = picture;
    }
}

void DirectDrawDevice::drawFrame(const PixelView& target, const MeterReadings& readings, FramePictures& inTarget,
                                 FramePictures& onScreen, std::vector<PixelRect>& changed) const
{
    for (int m = 0; m < numMeters; ++m)
    {
        // While inTarget is invalid, each meter is drawn whole and the span pass below is skipped.
        // valid is set only after the loop.
        if (!inTarget.valid)
            drawWholeMeter(target, m, readings, inTarget);
        PixelRect meterChanged;
        for (int c = 0; c < barsShown(m); ++c)
        {
            const auto r = channelRect(m, c);
            const ChannelPicture picture = pictureOf(m, c, readings);
            if (inTarget.valid)
            {
                // Only the spans that differ from what the target already holds are redrawn.
                const Spans spans = changedSpans(inTarget.at(m, c), picture, r);
                for (int i = 0; i < spans.count; ++i)
                    drawChannelSpan(target, m, c, picture, spans.items[(size_t) i].first, spans.items[(size_t) i].second);
                inTarget.at(m, c) = picture;
            }
            // The screen's pictures can differ from the target's, so the reported area is measured
            // against them separately and joined into one rectangle per meter.
            if (onScreen.valid)
            {
                const Spans spans = changedSpans(onScreen.at(m, c), picture, r);
                for (int i = 0; i < spans.count; ++i)
                {
                    const auto [from, to] = spans.items[(size_t) i];
                    meterChanged = meterChanged.unionWith(PixelRect{from, r.getY(), to - from, r.getHeight()}
                                                              .intersection(toPixelRect(r)));
                }
            }
            // Once a picture is in changed, it counts as on screen.
            onScreen.at(m, c) = picture;
        }
        // With no record of the screen, the whole meter box is reported.
        if (!onScreen.valid)
            meterChanged = toPixelRect(boxes[(size_t) m]);
        if (!meterChanged.isEmpty())
            changed.push_back(meterChanged);
    }
    // Both records become valid only after every meter has been handled.
    inTarget.valid = true;
    onScreen.valid = true;
}
