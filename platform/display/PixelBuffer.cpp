/*
 * Rectangle arithmetic and the three pixel operations a frame is built from: copy, vertical
 * stretch and fill. Each operation first cuts its area by the clip and by the bounds of the views
 * involved, so the row copies and stores that follow stay inside them. A `PixelBuffer` owns its
 * storage packed row after row, while a `PixelView` only points into memory owned elsewhere.
 */
#include "platform/display/PixelBuffer.h"

#include <algorithm>
#include <cstring>

// Right and bottom edges are exclusive, so rectangles that only touch give an empty one: for
// {0,0,10,10} and {10,0,5,5}, r is 10 and left is 10.
PixelRect PixelRect::intersection(const PixelRect& o) const
{
    const int left = std::max(x, o.x), top = std::max(y, o.y);
    const int r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
    if (r <= left || b <= top)
        return {};
    return {left, top, r - left, b - top};
}

PixelRect PixelRect::unionWith(const PixelRect& o) const
{
    if (o.isEmpty())
        return *this;
    if (isEmpty())
        return o;
    const int left = std::min(x, o.x), top = std::min(y, o.y);
    return {left, top, std::max(right(), o.right()) - left, std::max(bottom(), o.bottom()) - top};
}

PixelBuffer::PixelBuffer(int width, int height, int bytesPerPixel)
{
    if (width < 1 || height < 1)
        return;
    storage.assign((size_t) width * (size_t) height * (size_t) bytesPerPixel, 0);
    // Rows are packed, so the stride is width × bytes per pixel; sides below 1 leave `data` null,
    // and `isEmpty` then reports true.
    pixels = {storage.data(), width, height, width * bytesPerPixel, bytesPerPixel};
}

void copyPixels(const PixelView& destination, int dx, int dy, const PixelView& source, int sx, int sy, int width,
                int height, const PixelRect& clip)
{
    if (destination.data == nullptr || source.data == nullptr || destination.bytesPerPixel != source.bytesPerPixel)
        return;
    // The target rectangle, cut by the clip, the destination and the source (moved into
    // destination coordinates).
    PixelRect target = PixelRect{dx, dy, width, height}.intersection(clip).intersection(destination.bounds());
    // Moves the source into destination coordinates: with dx 10 and sx 2, source column 0 lies at
    // destination column 8.
    target = target.intersection({dx - sx, dy - sy, source.width, source.height});
    if (target.isEmpty())
        return;
    const size_t rowBytes = (size_t) target.width * (size_t) destination.bytesPerPixel;
    for (int y = target.y; y < target.bottom(); ++y)
        std::memcpy(destination.at(target.x, y), source.at(target.x - dx + sx, y - dy + sy), rowBytes);
}

void stretchPixelsDown(const PixelView& destination, const PixelRect& target, const PixelView& source,
                       const PixelRect& clip)
{
    if (destination.data == nullptr || source.data == nullptr || destination.bytesPerPixel != source.bytesPerPixel
        || target.height < 1)
        return;
    // The width is the source's, since columns are copied one to one; this also keeps `area.x -
    // target.x` below `source.width`.
    const PixelRect area = PixelRect{target.x, target.y, source.width, target.height}
                               .intersection(clip)
                               .intersection(destination.bounds());
    if (area.isEmpty())
        return;
    const size_t rowBytes = (size_t) area.width * (size_t) destination.bytesPerPixel;
    for (int y = area.y; y < area.bottom(); ++y)
    {
        const long row = y - target.y;
        // Row r takes source row floor((2r+1)·H / 2T). With a 4-row source and an 8-row target,
        // rows 0, 3 and 7 take 0, 1 and 3. Since 2r+1 < 2T, the result stays below H.
        const int sourceRow = (int) (((2 * row + 1) * source.height) / (2L * target.height));
        std::memcpy(destination.at(area.x, y), source.at(area.x - target.x, sourceRow), rowBytes);
    }
}

// `pixel` must already be in the format's stored byte order; `store` copies its bytes unchanged.
void fillPixels(const PixelView& destination, const PixelRect& rect, const PixelFormat& format, std::uint32_t pixel)
{
    if (destination.data == nullptr)
        return;
    const PixelRect area = rect.intersection(destination.bounds());
    for (int y = area.y; y < area.bottom(); ++y)
        for (int x = area.x; x < area.right(); ++x)
            format.store(destination.at(x, y), pixel);
}
