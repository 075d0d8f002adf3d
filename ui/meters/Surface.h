#pragma once
// An image of the meter display drawn once per layout with JUCE's software renderer, and the
// same pixels converted once into the window's own pixel format for the frames to copy.

#include "platform/display/PixelBuffer.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The image is cleared when made (RGB black, ARGB transparent) and is null when a side is below
    one pixel. An ARGB image is converted as stored, premultiplied with alpha dropped, so on
    screen it looks composited over black. */
class Surface
{
public:
    Surface(juce::Image::PixelFormat format, int width, int height);
    virtual ~Surface();

    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    juce::Image image;

    /** Converts the image into `format`. False, leaving nothing converted, for a null image. */
    bool upload(const PixelFormat& format);

    /** The converted pixels (empty until an upload succeeds). */
    const PixelView& pixels() const { return converted.view(); }
    bool isUploaded() const { return !converted.isEmpty(); }

private:
    PixelBuffer converted;
};

/** A Surface that remembers the colour it was painted with (the marker colour for markers). */
class ColoredSurface : public Surface
{
public:
    ColoredSurface(juce::Image::PixelFormat format, int width, int height, juce::Colour colour);
    const juce::Colour colour;
};

/** A new image of the same format holding `area` of `source`, pixel for pixel (no blending). */
juce::Image copyImagePart(const juce::Image& source, juce::Rectangle<int> area);
