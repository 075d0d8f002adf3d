#pragma once
// How a window's pixels are laid out in memory, taken from its X visual: which bits hold red,
// green and blue, how many bytes a pixel takes, and in which byte order the server reads them.
// Plain code: no X and no JUCE headers, so the meter images can be converted and tested anywhere.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

class PixelFormat
{
public:
    /** The format of a TrueColor visual. Refused (nullopt, with the reason in whyNot): any other
        class of visual, a pixel size other than 16 or 32 bits, or masks that are empty,
        overlapping or wider than the pixel. On a 32-bit-deep visual the bits outside the three
        masks are alpha and every pixel gets them set (opaque). */
    static std::optional<PixelFormat> describe(bool trueColor, int depth, int bitsPerPixel, std::uint32_t redMask,
                                               std::uint32_t greenMask, std::uint32_t blueMask,
                                               bool serverIsLeastSignificantByteFirst, std::string& whyNot);

    int bytesPerPixel() const { return bitsPerPixel / 8; }
    int getDepth() const { return depth; }

    /** The pixel for 8-bit red, green and blue, already in the server's byte order: each
        component keeps its most significant bits (565 keeps the top 5, 6 and 5). */
    std::uint32_t pack(std::uint8_t r, std::uint8_t g, std::uint8_t b) const
    {
        return red[r] | green[g] | blue[b] | fill;
    }

    /** Writes `pixel` (from pack) at `destination`: 2 or 4 bytes. */
    void store(std::uint8_t* destination, std::uint32_t pixel) const;
    std::uint32_t load(const std::uint8_t* source) const;

    /** The colour bits of a stored pixel (alpha and unused bits cleared), for comparisons. */
    std::uint32_t colourBits(std::uint32_t pixel) const { return pixel & colourMask; }

    /** 8-bit components back from a pixel, each scaled to the full 0..255 range. */
    void unpack(std::uint32_t pixel, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) const;

    bool operator==(const PixelFormat& other) const;
    bool operator!=(const PixelFormat& other) const { return !(*this == other); }

private:
    PixelFormat() = default;

    int depth = 24;
    int bitsPerPixel = 32;
    bool swapBytes = false;
    std::uint32_t masks[3] = {};
    std::uint32_t fill = 0;       // alpha bits of a 32-bit-deep visual, in server order
    std::uint32_t colourMask = 0; // the three masks, in server order
    std::array<std::uint32_t, 256> red{}, green{}, blue{};
};
