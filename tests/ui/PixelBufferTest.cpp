// The copies a frame is made of stay inside both buffers and the clip rectangle, wherever the
// rectangles asked for lie: off the edges, larger than either buffer, of no or negative size.

#include "platform/display/PixelBuffer.h"

#include <gtest/gtest.h>

namespace
{
PixelFormat format32()
{
    std::string whyNot;
    return *PixelFormat::describe(true, 24, 32, 0xff0000, 0x00ff00, 0x0000ff, true, whyNot);
}

// Every pixel of the source different: (x, y) -> 1000 + 100 y + x.
PixelBuffer numbered(int width, int height)
{
    PixelBuffer b(width, height, 4);
    const PixelFormat f = format32();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            f.store(b.view().at(x, y), (std::uint32_t) (1000 + 100 * y + x));
    return b;
}

TEST(PixelBuffer, CopiesStayInsideBothBuffersAndTheClip)
{
    struct Case
    {
        int dx, dy, sx, sy, width, height;
        PixelRect clip;
        PixelRect written; // in the destination
    };
    const PixelRect all{-100, -100, 1000, 1000};
    const Case cases[] = {
        {1, 1, 0, 0, 3, 2, all, {1, 1, 3, 2}},
        {-2, -1, 0, 0, 5, 4, all, {0, 0, 3, 3}},        // off the top left: the source's far part
        {6, 4, 0, 0, 5, 4, all, {6, 4, 2, 2}},          // off the bottom right of the destination
        {0, 0, 3, 2, 8, 6, all, {0, 0, 2, 2}},          // more than the source has
        {0, 0, -2, -2, 5, 4, all, {2, 2, 3, 2}},        // from before the source's start
        {0, 0, 0, 0, 8, 6, {2, 1, 2, 2}, {2, 1, 2, 2}}, // the clip decides
        {0, 0, 0, 0, 0, 4, all, {}},
        {0, 0, 0, 0, -3, 4, all, {}},
        {9, 0, 0, 0, 5, 4, all, {}},                    // wholly outside
    };
    const PixelFormat f = format32();
    const PixelBuffer source = numbered(5, 4);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "to " << c.dx << "," << c.dy << " from " << c.sx << "," << c.sy << " size "
                                        << c.width << "x" << c.height);
        PixelBuffer destination(8, 6, 4);
        copyPixels(destination.view(), c.dx, c.dy, source.view(), c.sx, c.sy, c.width, c.height, c.clip);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x)
            {
                const bool inside = x >= c.written.x && x < c.written.right() && y >= c.written.y && y < c.written.bottom();
                const std::uint32_t expected = inside ? f.load(source.view().at(x - c.dx + c.sx, y - c.dy + c.sy)) : 0;
                ASSERT_EQ(f.load(destination.view().at(x, y)), expected) << x << ", " << y;
            }
    }
}

TEST(PixelBuffer, StretchingDownTakesTheRowUnderEachCentre)
{
    const PixelFormat f = format32();
    const PixelBuffer marker = numbered(2, 9); // a marker 9 rows high onto a channel 3 high
    PixelBuffer destination(4, 5, 4);
    stretchPixelsDown(destination.view(), {1, 1, 2, 3}, marker.view(), {-100, -100, 1000, 1000});
    for (int row = 0; row < 3; ++row)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(f.load(destination.view().at(1 + x, 1 + row)), (std::uint32_t) (1000 + 100 * (3 * row + 1) + x));
    EXPECT_EQ(f.load(destination.view().at(0, 1)), 0u);
    EXPECT_EQ(f.load(destination.view().at(1, 4)), 0u);

    // Hanging off the buffer's right and bottom edges: only what lies inside.
    PixelBuffer small(3, 2, 4);
    stretchPixelsDown(small.view(), {2, 1, 2, 6}, marker.view(), {0, 0, 3, 2});
    EXPECT_EQ(f.load(small.view().at(2, 1)), 1000u + 100 * 0 + 0);
    EXPECT_EQ(f.load(small.view().at(1, 1)), 0u);
}

TEST(PixelFormat, PacksVisualsAndRefusesOthers)
{
    struct Case
    {
        bool trueColor;
        int depth, bits;
        std::uint32_t r, g, b;
        bool accepted;
        std::uint32_t goldenrod; // 0xdaa520 packed
    };
    const Case cases[] = {
        {true, 24, 32, 0xff0000, 0x00ff00, 0x0000ff, true, 0x00daa520},
        {true, 32, 32, 0xff0000, 0x00ff00, 0x0000ff, true, 0xffdaa520}, // ARGB: alpha bits set
        {true, 16, 16, 0xf800, 0x07e0, 0x001f, true, 0xdd24},           // 565: 11011 101001 00100
        {true, 15, 16, 0x7c00, 0x03e0, 0x001f, true, 0x6e84},           // 555: 11011 10100 00100
        {true, 30, 32, 0x3ff00000, 0x000ffc00, 0x000003ff, true, (0x36bu << 20) | (0x296u << 10) | 0x080u},
        {false, 8, 8, 0, 0, 0, false, 0},                                // pseudo colour
        {true, 24, 24, 0xff0000, 0x00ff00, 0x0000ff, false, 0},          // packed 24-bit pixels
        {true, 16, 16, 0xf800, 0x0fe0, 0x001f, false, 0},                // overlapping masks
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << ", " << c.bits << " bits");
        std::string whyNot;
        const auto f = PixelFormat::describe(c.trueColor, c.depth, c.bits, c.r, c.g, c.b, true, whyNot);
        ASSERT_EQ(f.has_value(), c.accepted);
        if (!f)
        {
            EXPECT_FALSE(whyNot.empty());
            continue;
        }
        EXPECT_EQ(f->pack(0xda, 0xa5, 0x20), c.goldenrod);
        std::uint8_t r, g, b;
        f->unpack(f->pack(255, 255, 255), r, g, b);
        EXPECT_EQ(r + g + b, 3 * 255) << "full scale stays full scale";
    }
    std::string whyNot;
    const auto swapped = PixelFormat::describe(true, 24, 32, 0xff0000, 0x00ff00, 0x0000ff, false, whyNot);
    EXPECT_EQ(swapped->pack(0xda, 0xa5, 0x20), 0x20a5da00u) << "a server that reads the most significant byte first";
}
} // namespace
