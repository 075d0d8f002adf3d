#include "platform/os/PathCodec.h"

#include <cstddef>

namespace kestal::pathcodec
{
namespace
{
/** One valid UTF-8 sequence: its length in bytes (0 when none starts here) and its code point. */
struct Sequence
{
    std::size_t length = 0;
    char32_t codePoint = 0;
};

unsigned char byteAt(const std::string& text, std::size_t i)
{
    return static_cast<unsigned char>(text[i]);
}

bool inRange(unsigned char byte, unsigned low, unsigned high)
{
    return byte >= low && byte <= high;
}

/** The valid UTF-8 sequence starting at `i`, as RFC 3629 has it: the shortest form only, no
    surrogates, nothing above U+10FFFF. The second byte's range depends on the lead: that is
    where overlong forms, surrogates and code points too high are told apart. */
Sequence sequenceAt(const std::string& text, std::size_t i)
{
    const unsigned char lead = byteAt(text, i);
    if (lead < 0x80)
        return {1, lead};
    std::size_t length = 0;
    unsigned secondLow = 0x80, secondHigh = 0xBF;
    char32_t codePoint = 0;
    if (inRange(lead, 0xC2, 0xDF))
    {
        length = 2;
        codePoint = lead & 0x1Fu;
    }
    else if (inRange(lead, 0xE0, 0xEF))
    {
        length = 3;
        codePoint = lead & 0x0Fu;
        secondLow = lead == 0xE0 ? 0xA0 : 0x80;  // below: overlong
        secondHigh = lead == 0xED ? 0x9F : 0xBF; // above: a surrogate
    }
    else if (inRange(lead, 0xF0, 0xF4))
    {
        length = 4;
        codePoint = lead & 0x07u;
        secondLow = lead == 0xF0 ? 0x90 : 0x80;  // below: overlong
        secondHigh = lead == 0xF4 ? 0x8F : 0xBF; // above: beyond U+10FFFF
    }
    else
    {
        return {}; // a continuation byte, C0, C1 or F5..FF: never a lead
    }
    if (i + length > text.size())
        return {};
    for (std::size_t k = 1; k < length; ++k)
    {
        const unsigned char next = byteAt(text, i + k);
        const bool fits = k == 1 ? inRange(next, secondLow, secondHigh) : inRange(next, 0x80, 0xBF);
        if (!fits)
            return {};
        codePoint = (codePoint << 6) | (next & 0x3Fu);
    }
    return {length, codePoint};
}

/** Windows-1252's characters for the bytes 0x80..0x9F, where Latin-1 has control characters;
    U+FFFD for the five bytes it leaves undefined. */
constexpr char32_t windows1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, // 88..8F
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178, // 98..9F
};

/** The character a byte stands for in Windows-1252 (Latin-1's from 0xA0 up). */
char32_t windows1252(unsigned char byte)
{
    return byte >= 0x80 && byte < 0xA0 ? windows1252High[byte - 0x80] : byte;
}

bool isEscape(char32_t codePoint)
{
    return codePoint >= firstEscape && codePoint <= lastEscape;
}

void appendUtf8(std::string& out, char32_t codePoint)
{
    if (codePoint < 0x80)
    {
        out.push_back(static_cast<char>(codePoint));
        return;
    }
    if (codePoint < 0x800)
    {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    }
    else if (codePoint < 0x10000)
    {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    }
    else
    {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    }
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
}

/** The text with each escape replaced by what `replace` makes of its byte, and every other
    sequence (and any byte that is not valid UTF-8) copied as it is. */
template <typename Replace>
std::string mapEscapes(const std::string& text, Replace replace)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();)
    {
        const auto sequence = sequenceAt(text, i);
        if (sequence.length == 0)
        {
            out.push_back(text[i++]);
            continue;
        }
        if (isEscape(sequence.codePoint))
            replace(out, static_cast<unsigned char>(sequence.codePoint - 0xF700));
        else
            out.append(text, i, sequence.length);
        i += sequence.length;
    }
    return out;
}
} // namespace

std::string fromNative(const std::string& bytes)
{
    std::string out;
    out.reserve(bytes.size());
    const auto escape = [&out](unsigned char byte) { appendUtf8(out, 0xF700 + byte); };
    for (std::size_t i = 0; i < bytes.size();)
    {
        const auto sequence = sequenceAt(bytes, i);
        if (sequence.length == 0)
        {
            escape(byteAt(bytes, i++));
        }
        else if (isEscape(sequence.codePoint))
        {
            // Taken as it is, it would read back as the one byte it stands for.
            for (std::size_t k = 0; k < sequence.length; ++k)
                escape(byteAt(bytes, i + k));
            i += sequence.length;
        }
        else
        {
            out.append(bytes, i, sequence.length);
            i += sequence.length;
        }
    }
    return out;
}

std::string toNative(const std::string& text)
{
    return mapEscapes(text, [](std::string& out, unsigned char byte) { out.push_back(static_cast<char>(byte)); });
}

std::string forDisplay(const std::string& text)
{
    return mapEscapes(text, [](std::string& out, unsigned char byte) { appendUtf8(out, windows1252(byte)); });
}
} // namespace kestal::pathcodec
