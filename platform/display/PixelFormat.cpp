/*
 * Checks a TrueColor visual's colour masks and builds, for each 8-bit component value, the red,
 * green and blue pixel bits already in the server's byte order. A pixel can then be made by OR-ing
 * table entries, and `store` copies its bytes without conversion. `unpack` reverses the order and
 * scaling to read pixels back as 8-bit components.
 */
#include "platform/display/PixelFormat.h"

#include <cstring>

namespace
{
bool hostIsLeastSignificantByteFirst()
{
    const std::uint16_t probe = 1;
    std::uint8_t first = 0;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

// Any size other than 2 bytes is treated as 4; `describe` admits only 16- and 32-bit pixels.
std::uint32_t swapped(std::uint32_t pixel, int bytes)
{
    if (bytes == 2)
        return (std::uint32_t) __builtin_bswap16((std::uint16_t) pixel);
    return __builtin_bswap32(pixel);
}

int lowestBit(std::uint32_t mask)
{
    // `__builtin_ctz` is undefined for 0; `describe` checks that each mask is non-zero before
    // `contiguous` is reached.
    return __builtin_ctz(mask);
}

int widthOf(std::uint32_t mask)
{
    return __builtin_popcount(mask);
}

bool contiguous(std::uint32_t mask)
{
    // A run of ones plus one has no bits in common with it: 0xF800 shifts to 0x1F and 0x1F & 0x20
    // is 0, while 0b101 gives 5 & 6 = 4, which fails.
    const std::uint32_t shifted = mask >> lowestBit(mask);
    return (shifted & (shifted + 1)) == 0;
}

// An 8-bit component placed in a field of the mask's width: narrower fields keep the top bits,
// wider ones repeat the bits downwards so that 255 stays full scale.
std::uint32_t place(std::uint32_t component, std::uint32_t mask)
{
    const int bits = widthOf(mask);
    std::uint64_t value = component;
    if (bits <= 8)
    {
        // A 5-bit field keeps the top bits: 200 >> 3 = 25, which then shifts up to the mask's
        // lowest bit.
        value >>= 8 - bits;
    }
    else
    {
        int have = 8;
        while (have < bits)
            value = (value << 8) | component, have += 8;
        // A 10-bit field repeats the component to 16 bits and keeps the top 10: 255 becomes 0xFFFF
        // >> 6 = 0x3FF, full scale.
        value >>= have - bits;
    }
    return ((std::uint32_t) value << lowestBit(mask)) & mask;
}

std::uint8_t extract(std::uint32_t pixel, std::uint32_t mask)
{
    const int bits = widthOf(mask);
    const std::uint32_t value = (pixel & mask) >> lowestBit(mask);
    // Fields of 8 bits or more keep their top 8. Narrower ones are scaled with rounding: in 5
    // bits, 31 gives 255 and 16 gives (4080 + 15) / 31 = 132.
    if (bits >= 8)
        return (std::uint8_t) (value >> (bits - 8));
    const std::uint32_t maximum = (1u << bits) - 1;
    return (std::uint8_t) ((value * 255 + maximum / 2) / maximum);
}
} // namespace

std::optional<PixelFormat> PixelFormat::describe(bool trueColor, int depth, int bitsPerPixel, std::uint32_t redMask,
                                                 std::uint32_t greenMask, std::uint32_t blueMask,
                                                 bool serverIsLeastSignificantByteFirst, std::string& whyNot)
{
    const std::string visual = "a visual of depth " + std::to_string(depth) + " with " + std::to_string(bitsPerPixel)
                               + " bits per pixel";
    if (!trueColor)
    {
        whyNot = "The meter display needs a TrueColor visual; the window has another class of " + visual + ".";
        return std::nullopt;
    }
    if (bitsPerPixel != 16 && bitsPerPixel != 32)
    {
        whyNot = "The meter display draws 16- or 32-bit pixels only; the window has " + visual + ".";
        return std::nullopt;
    }
    // Computed in 64 bits, because shifting 1 by 32 in a 32-bit value would be undefined.
    const std::uint64_t pixelBits = (std::uint64_t{1} << bitsPerPixel) - 1;
    const std::uint32_t all = redMask | greenMask | blueMask;
    // The masks must be non-zero, one run of bits each, free of overlap and inside the pixel's
    // bits.
    const bool valid = redMask != 0 && greenMask != 0 && blueMask != 0 && contiguous(redMask) && contiguous(greenMask)
                       && contiguous(blueMask) && (redMask & greenMask) == 0 && (redMask & blueMask) == 0
                       && (greenMask & blueMask) == 0 && (all & ~pixelBits) == 0;
    if (!valid)
    {
        whyNot = "The meter display cannot use the colour masks of " + visual + ".";
        return std::nullopt;
    }

    PixelFormat f;
    f.depth = depth;
    f.bitsPerPixel = bitsPerPixel;
    // The tables and `fill` are swapped in advance, so a pixel built from them is already in
    // server order when `store` copies it in host order.
    f.swapBytes = serverIsLeastSignificantByteFirst != hostIsLeastSignificantByteFirst();
    f.masks[0] = redMask;
    f.masks[1] = greenMask;
    f.masks[2] = blueMask;
    const int bytes = bitsPerPixel / 8;
    auto order = [&](std::uint32_t pixel) { return f.swapBytes ? swapped(pixel, bytes) : pixel; };
    // At depth 32, the bits outside the three masks are set in `fill`; at other depths `fill` is
    // 0.
    const std::uint32_t alpha = depth == 32 ? (std::uint32_t) pixelBits & ~all : 0u;
    f.fill = order(alpha);
    f.colourMask = order(all);
    for (std::uint32_t c = 0; c < 256; ++c)
    {
        f.red[c] = order(place(c, redMask));
        f.green[c] = order(place(c, greenMask));
        f.blue[c] = order(place(c, blueMask));
    }
    return f;
}

// No byte order is applied here; the pixel must already be in stored order.
void PixelFormat::store(std::uint8_t* destination, std::uint32_t pixel) const
{
    if (bitsPerPixel == 16)
    {
        const auto p = (std::uint16_t) pixel;
        std::memcpy(destination, &p, 2);
    }
    else
    {
        std::memcpy(destination, &pixel, 4);
    }
}

std::uint32_t PixelFormat::load(const std::uint8_t* source) const
{
    if (bitsPerPixel == 16)
    {
        std::uint16_t p = 0;
        std::memcpy(&p, source, 2);
        return p;
    }
    std::uint32_t p = 0;
    std::memcpy(&p, source, 4);
    return p;
}

void PixelFormat::unpack(std::uint32_t pixel, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) const
{
    // `load` returns the stored order, so it is swapped back before the masks, which are in server
    // order, are applied.
    if (swapBytes)
        pixel = swapped(pixel, bytesPerPixel());
    r = extract(pixel, masks[0]);
    g = extract(pixel, masks[1]);
    b = extract(pixel, masks[2]);
}

bool PixelFormat::operator==(const PixelFormat& o) const
{
    // Compares only the fields the tables and `fill` are derived from, so equal formats have equal
    // tables.
    return depth == o.depth && bitsPerPixel == o.bitsPerPixel && swapBytes == o.swapBytes && masks[0] == o.masks[0]
           && masks[1] == o.masks[1] && masks[2] == o.masks[2];
}
