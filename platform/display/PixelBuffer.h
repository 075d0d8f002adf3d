#pragma once
// Pixels in a window's own format, and the copies a meter frame is made of. Every copy clips
// to both buffers and to a clip rectangle, so no size can make it write or read outside them.

#include "platform/display/PixelFormat.h"

#include <cstdint>
#include <vector>

struct PixelRect
{
    int x = 0, y = 0, width = 0, height = 0;

    int right() const { return x + width; }
    int bottom() const { return y + height; }
    bool isEmpty() const { return width <= 0 || height <= 0; }
    PixelRect intersection(const PixelRect& other) const;
    /** The smallest rectangle holding both; an empty one adds nothing. */
    PixelRect unionWith(const PixelRect& other) const;
    bool operator==(const PixelRect& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
};

/** A view of pixels that someone else owns: `stride` bytes from one row to the next. */
struct PixelView
{
    std::uint8_t* data = nullptr;
    int width = 0, height = 0;
    int stride = 0;
    int bytesPerPixel = 4;

    PixelRect bounds() const { return {0, 0, width, height}; }
    std::uint8_t* at(int x, int y) const { return data + (std::ptrdiff_t) y * stride + (std::ptrdiff_t) x * bytesPerPixel; }
};

/** Pixels of its own, rows packed. */
class PixelBuffer
{
public:
    PixelBuffer() = default;
    /** width × height pixels of `bytesPerPixel`, zeroed; empty when a side is below 1. */
    PixelBuffer(int width, int height, int bytesPerPixel);

    // Moving keeps the pixels where they are; a copy would leave its view on the original's.
    PixelBuffer(PixelBuffer&&) noexcept = default;
    PixelBuffer& operator=(PixelBuffer&&) noexcept = default;
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    const PixelView& view() const { return pixels; }
    bool isEmpty() const { return pixels.data == nullptr; }

private:
    std::vector<std::uint8_t> storage;
    PixelView pixels;
};

/** Copies the source's pixels from (sx, sy) to (dx, dy), `width` × `height` of them, limited to
    the clip rectangle and to both buffers. Both views must have the same pixel size. */
void copyPixels(const PixelView& destination, int dx, int dy, const PixelView& source, int sx, int sy, int width,
                int height, const PixelRect& clip);

/** Copies the whole source onto `target`, one to one across and stretched (or squeezed) down:
    each target row takes the source row under its centre. Limited to the clip and the buffer. */
void stretchPixelsDown(const PixelView& destination, const PixelRect& target, const PixelView& source,
                       const PixelRect& clip);

/** Fills the rectangle (limited to the buffer) with a pixel of the format. */
void fillPixels(const PixelView& destination, const PixelRect& rect, const PixelFormat& format, std::uint32_t pixel);
