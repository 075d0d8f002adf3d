// File names as bytes and as the program's strings: every byte string comes back exactly, valid
// UTF-8 stays as it is, and what is not UTF-8 reads as Windows-1252 where people see it.

#include "platform/os/PathCodec.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <random>
#include <string>

using namespace kestal::pathcodec;

namespace
{
/** Whether text is valid UTF-8, as glibc's converter judges it (no overlong forms, no
    surrogates, nothing above U+10FFFF): an oracle that shares no code with the codec. */
bool isValidUtf8(const std::string& text)
{
    const iconv_t converter = ::iconv_open("UTF-32LE", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return false;
    std::string in = text;
    std::string out(4 * text.size() + 4, '\0');
    char* from = in.data();
    char* to = out.data();
    size_t left = in.size(), room = out.size();
    const bool ok = ::iconv(converter, &from, &left, &to, &room) != static_cast<size_t>(-1) && left == 0;
    ::iconv_close(converter);
    return ok;
}

/** The character glibc's converter gives a byte of Windows-1252, as UTF-8; empty for a byte
    that it leaves undefined. */
std::string windows1252Oracle(unsigned char byte)
{
    const iconv_t converter = ::iconv_open("UTF-8", "WINDOWS-1252");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return "no converter";
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    char* from = in;
    char* to = out;
    size_t left = 1, room = sizeof out;
    const bool ok = ::iconv(converter, &from, &left, &to, &room) != static_cast<size_t>(-1);
    ::iconv_close(converter);
    return ok ? std::string(out, static_cast<size_t>(to - out)) : std::string();
}

/** The program's escape for a byte, as UTF-8: U+F700 + byte. */
std::string esc(unsigned char byte)
{
    const char32_t c = 0xF700 + byte;
    return {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
            static_cast<char>(0x80 | (c & 0x3F))};
}

struct Case
{
    const char* what;
    std::string bytes;   // the name on disk
    std::string program; // the program's form
    std::string shown;   // as people read it
};
} // namespace

TEST(PathCodec, EachKindOfNameHasItsFormAndComesBackExactly)
{
    const Case cases[] = {
        {"ASCII", "/music/plain.wav", "/music/plain.wav", "/music/plain.wav"},
        {"empty", "", "", ""},
        {"valid two-byte UTF-8", "caf\xc3\xa9.wav", "caf\xc3\xa9.wav", "caf\xc3\xa9.wav"},
        {"valid three-byte UTF-8", "\xe2\x82\xac", "\xe2\x82\xac", "\xe2\x82\xac"},
        {"valid four-byte UTF-8", "\xf0\x9f\x8e\xb5", "\xf0\x9f\x8e\xb5", "\xf0\x9f\x8e\xb5"},
        {"the highest code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        {"Latin-1 letter", "caf\xe9.wav", "caf" + esc(0xe9) + ".wav", "caf\xc3\xa9.wav"},
        {"Latin-1 leading", "\xc9" "cole.wav", esc(0xc9) + "cole.wav", "\xc3\x89" "cole.wav"},
        {"a pair no UTF-8 has", "x\xff\xfe.wav", "x" + esc(0xff) + esc(0xfe) + ".wav", "x\xc3\xbf\xc3\xbe.wav"},
        {"stray continuation byte", "a\x80z", "a" + esc(0x80) + "z", "a\xe2\x82\xacz"},
        {"lead byte without its continuation", "\xe2\x82", esc(0xe2) + esc(0x82), "\xc3\xa2\xe2\x80\x9a"},
        {"lead byte before ASCII", "\xe2x", esc(0xe2) + "x", "\xc3\xa2x"},
        {"overlong two-byte form", "\xc0\xaf", esc(0xc0) + esc(0xaf), "\xc3\x80\xc2\xaf"},
        {"overlong two-byte C1", "\xc1\xbf", esc(0xc1) + esc(0xbf), "\xc3\x81\xc2\xbf"},
        {"overlong three-byte form", "\xe0\x80\xaf", esc(0xe0) + esc(0x80) + esc(0xaf), "\xc3\xa0\xe2\x82\xac\xc2\xaf"},
        {"overlong four-byte form", "\xf0\x80\x80\xaf", esc(0xf0) + esc(0x80) + esc(0x80) + esc(0xaf),
         "\xc3\xb0\xe2\x82\xac\xe2\x82\xac\xc2\xaf"},
        {"encoded surrogate", "\xed\xa0\x80", esc(0xed) + esc(0xa0) + esc(0x80), "\xc3\xad\xc2\xa0\xe2\x82\xac"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", esc(0xf4) + esc(0x90) + esc(0x80) + esc(0x80),
         "\xc3\xb4\xef\xbf\xbd\xe2\x82\xac\xe2\x82\xac"},
        {"lead byte F5", "\xf5\x80", esc(0xf5) + esc(0x80), "\xc3\xb5\xe2\x82\xac"},
        // U+F7E9 is EF 9F A9: taken as it is, it would read back as the byte E9.
        {"a name that really holds U+F7E9", "\xef\x9f\xa9", esc(0xef) + esc(0x9f) + esc(0xa9), "\xc3\xaf\xc5\xb8\xc2\xa9"},
        {"the first escape's own bytes", "\xef\x9e\x80", esc(0xef) + esc(0x9e) + esc(0x80), "\xc3\xaf\xc5\xbe\xe2\x82\xac"},
        {"just below the escapes (U+F77F)", "\xef\x9d\xbf", "\xef\x9d\xbf", "\xef\x9d\xbf"},
        {"just above the escapes (U+F800)", "\xef\xa0\x80", "\xef\xa0\x80", "\xef\xa0\x80"},
        {"carriage return, line feed, tab", "a\rb\nc\td.wav", "a\rb\nc\td.wav", "a\rb\nc\td.wav"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fromNative(c.bytes), c.program);
        EXPECT_EQ(toNative(c.program), c.bytes);
        EXPECT_EQ(forDisplay(c.program), c.shown);
        EXPECT_TRUE(isValidUtf8(c.program));
        EXPECT_TRUE(isValidUtf8(c.shown));
    }
}

// Names made on Windows hold its curly quotes, dashes and euro sign at 0x80..0x9F, where Latin-1
// has invisible control characters: they show as Windows-1252 has them, and the five bytes it
// leaves undefined as the replacement character. From 0xA0 up Windows-1252 is Latin-1. glibc's
// converter, which shares no code with the codec, agrees on every byte of the high half.
TEST(PathCodec, BytesThatAreNotUtf8ShowAsWindows1252)
{
    const char* const row80[32] = {
        u8"\u20ac", u8"\ufffd", u8"\u201a", u8"\u0192", u8"\u201e", u8"\u2026", u8"\u2020", u8"\u2021",
        u8"\u02c6", u8"\u2030", u8"\u0160", u8"\u2039", u8"\u0152", u8"\ufffd", u8"\u017d", u8"\ufffd",
        u8"\ufffd", u8"\u2018", u8"\u2019", u8"\u201c", u8"\u201d", u8"\u2022", u8"\u2013", u8"\u2014",
        u8"\u02dc", u8"\u2122", u8"\u0161", u8"\u203a", u8"\u0153", u8"\ufffd", u8"\u017e", u8"\u0178",
    };
    for (unsigned byte = 0x80; byte < 0xA0; ++byte)
    {
        SCOPED_TRACE("byte " + std::to_string(byte));
        EXPECT_EQ(forDisplay(esc(static_cast<unsigned char>(byte))), row80[byte - 0x80]);
    }
    const struct
    {
        unsigned char byte;
        const char* shown;
    } latin1[] = {{0xA0, u8"\u00a0"}, {0xA9, u8"\u00a9"}, {0xC9, u8"\u00c9"}, {0xE9, u8"\u00e9"}, {0xFF, u8"\u00ff"}};
    for (const auto& c : latin1)
        EXPECT_EQ(forDisplay(esc(c.byte)), c.shown) << "byte " << int(c.byte);

    for (unsigned byte = 0x80; byte <= 0xFF; ++byte)
    {
        SCOPED_TRACE("byte " + std::to_string(byte));
        const auto expected = windows1252Oracle(static_cast<unsigned char>(byte));
        EXPECT_EQ(forDisplay(esc(static_cast<unsigned char>(byte))), expected.empty() ? u8"\ufffd" : expected);
    }

    // In a name, beside text that is UTF-8 already and stays so.
    EXPECT_EQ(forDisplay(fromNative("Don\x92t Stop \x96 \x80" "5 caf\xc3\xa9 \x81.wav")),
              u8"Don\u2019t Stop \u2013 \u20ac" "5 caf\u00e9 \ufffd.wav");
}

// Bytes drawn to hit every path: ASCII, any high byte, and whole sequences, some of them
// encoding the escapes themselves.
TEST(PathCodec, RandomByteStringsComeBackExactly)
{
    const auto seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto below = [&random](unsigned n) { return static_cast<unsigned>(random() % n); };
    const std::string fragments[] = {"a", "/", ".wav", "\r", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x8e\xb5",
                                  "\xef\x9e\x80", "\xef\x9f\xbf", "\xef\x9f\xa9", "\xed\xa0\x80"};
    for (int n = 0; n < 50000; ++n)
    {
        std::string bytes;
        const unsigned length = below(24);
        for (unsigned i = 0; i < length; ++i)
        {
            switch (below(3))
            {
            case 0: bytes.push_back(static_cast<char>(1 + below(0x7f))); break;
            case 1: bytes.push_back(static_cast<char>(0x80 + below(0x80))); break;
            default: bytes += fragments[below(static_cast<unsigned>(std::size(fragments)))]; break;
            }
        }
        const auto program = fromNative(bytes);
        ASSERT_EQ(toNative(program), bytes);
        ASSERT_EQ(fromNative(toNative(program)), program); // one form per byte string
        ASSERT_TRUE(isValidUtf8(program));
        ASSERT_TRUE(isValidUtf8(forDisplay(program)));
    }
}
