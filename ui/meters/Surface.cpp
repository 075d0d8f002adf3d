/*
 * Holds a software-rendered JUCE image and converts it, when asked, into a PixelBuffer in a given
 * pixel format. upload reads the image through BitmapData and packs each pixel's red, green and
 * blue with the PixelFormat. The converted buffer is emptied first, and it is replaced only when
 * conversion finishes, so a failed upload leaves none. copyImagePart cuts a clipped rectangle out
 * of an image by copying raw rows.
 */
#include "ui/meters/Surface.h"

#include <cstring>

namespace
{
juce::Image makeImage(juce::Image::PixelFormat format, int width, int height)
{
    // A side below one pixel gives a null image; upload then returns false.
    if (width < 1 || height < 1)
        return {};
    return juce::Image(format, width, height, true, juce::SoftwareImageType());
}

// The source is stepped by its pixelStride and the target by its bytesPerPixel, since the two
// sizes can differ.
template <typename JucePixel>
void convertRows(const juce::Image::BitmapData& source, const PixelFormat& format, const PixelView& target)
{
    for (int y = 0; y < target.height; ++y)
    {
        // Each row is fetched by pointer because image lines may be padded past their pixels.
        const auto* in = source.getLinePointer(y);
        std::uint8_t* out = target.at(0, y);
        for (int x = 0; x < target.width; ++x, in += source.pixelStride, out += target.bytesPerPixel)
        {
            // Components as stored: an ARGB pixel's are premultiplied, which is the pixel
            // composited over black.
            const auto& p = *reinterpret_cast<const JucePixel*>(in);
            // Alpha is not passed on.
            format.store(out, format.pack(p.getRed(), p.getGreen(), p.getBlue()));
        }
    }
}
} // namespace

Surface::Surface(juce::Image::PixelFormat format, int width, int height) : image(makeImage(format, width, height)) {}

Surface::~Surface() = default;

bool Surface::upload(const PixelFormat& format)
{
    // Cleared first, so every false return leaves isUploaded() false.
    converted = PixelBuffer();
    if (!image.isValid())
        return false;
    PixelBuffer pixels(image.getWidth(), image.getHeight(), format.bytesPerPixel());
    const juce::Image::BitmapData source(image, juce::Image::BitmapData::readOnly);
    // Any other image format, such as single-channel, is refused.
    if (image.getFormat() == juce::Image::ARGB)
        convertRows<juce::PixelARGB>(source, format, pixels.view());
    else if (image.getFormat() == juce::Image::RGB)
        convertRows<juce::PixelRGB>(source, format, pixels.view());
    else
        return false;
    // Set only after every row has converted.
    converted = std::move(pixels);
    return true;
}

ColoredSurface::ColoredSurface(juce::Image::PixelFormat format, int width, int height, juce::Colour c)
    : Surface(format, width, height), colour(c)
{
}

juce::Image copyImagePart(const juce::Image& original, juce::Rectangle<int> area)
{
    juce::Image source = original; // the same pixels; BitmapData wants a modifiable handle
    // Clipped to the source: area (90, 0, 20, 10) of a 100-wide image becomes (90, 0, 10, 10).
    area = area.getIntersection(source.getBounds());
    if (area.isEmpty())
        return {};
    // Not cleared, since every row is overwritten.
    juce::Image part(source.getFormat(), area.getWidth(), area.getHeight(), false, juce::SoftwareImageType());
    const juce::Image::BitmapData from(source, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                       juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData to(part, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < area.getHeight(); ++y)
        std::memcpy(to.getLinePointer(y), from.getLinePointer(y), (size_t) (area.getWidth() * from.pixelStride));
    return part;
}
