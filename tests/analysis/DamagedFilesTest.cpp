// Files damaged as an attacker or a bad disk would damage them, one table: each is refused or
// measured within 60 s + 2 s per MB, a measured one reads plausibly, and the sanitizer build
// (where this runs in CI) reports nothing. The time is what the bytes take, not what a header
// claims: analysing a day that a header claims would take far longer, while a sanitizer build on
// a loaded machine takes over 10 s for the bytes of some of these files. The bytes are made
// here: good files from ffmpeg or written sample by sample, then the header fields or the
// stream changed.

#include "AnalysisTestKit.h"

#include <cfloat>
#include <chrono>
#include <cstdlib>
#include <functional>

using namespace analysistest;

namespace
{
using Bytes = juce::MemoryBlock;

Bytes load(const juce::File& file)
{
    Bytes bytes;
    EXPECT_TRUE(file.loadFileAsData(bytes));
    return bytes;
}

void save(const juce::File& file, const Bytes& bytes)
{
    ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
}

void putBigEndian(juce::MemoryOutputStream& out, juce::uint32 value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.writeByte(static_cast<char>((value >> (8 * i)) & 0xff));
}

/** A one-second 1 kHz tone of peak 0.5 in both channels at 48 kHz, as 16-bit integers. */
Channels tone() { return sameIn(2, sine(48000, 1000, 0.5, 1.0)); }

/** A WAV header of WAVE_FORMAT_EXTENSIBLE (or of `formatTag`) claiming what it is told, then
    `dataBytes` bytes of a 1 kHz tone as 16-bit samples, whatever the header says. */
Bytes wavWithHeader(int formatTag, int numChannels, int bits, juce::uint32 channelMask, juce::uint32 dataBytes)
{
    juce::MemoryOutputStream out;
    const bool extensible = formatTag == 0xfffe;
    const juce::uint32 fmtSize = extensible ? 40 : 16;
    out.write("RIFF", 4);
    putLittleEndian(out, 4 + 8 + fmtSize + 8 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    putLittleEndian(out, fmtSize, 4);
    putLittleEndian(out, static_cast<juce::uint32>(formatTag), 2);
    putLittleEndian(out, static_cast<juce::uint32>(numChannels), 2);
    putLittleEndian(out, 48000, 4);
    putLittleEndian(out, static_cast<juce::uint32>(48000ull * static_cast<juce::uint64>(numChannels * bits) / 8), 4);
    putLittleEndian(out, static_cast<juce::uint32>(numChannels * bits / 8), 2);
    putLittleEndian(out, static_cast<juce::uint32>(bits), 2);
    if (extensible)
    {
        putLittleEndian(out, 22, 2);                                  // extension size
        putLittleEndian(out, static_cast<juce::uint32>(bits), 2);     // valid bits
        putLittleEndian(out, channelMask, 4);
        static const juce::uint8 pcm[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71};
        out.write(pcm, 16);
    }
    out.write("data", 4);
    putLittleEndian(out, dataBytes, 4);
    const auto x = sine(48000, 1000, 0.5, 1.0);
    for (juce::uint32 i = 0; i < dataBytes / 2; ++i)
    {
        const auto frame = i / static_cast<juce::uint32>(numChannels);
        putLittleEndian(out, static_cast<juce::uint32>(std::lround(x[frame % x.size()] * 32767.0)), 2);
    }
    return out.getMemoryBlock();
}

/** An AIFF header claiming `numChannels` channels of 16 bits at 48 kHz and `frames` frames,
    then `dataBytes` bytes of samples. */
Bytes aiffWithHeader(int numChannels, juce::uint32 frames, juce::uint32 dataBytes)
{
    juce::MemoryOutputStream out;
    out.write("FORM", 4);
    putBigEndian(out, 4 + 26 + 16 + dataBytes, 4);
    out.write("AIFFCOMM", 8);
    putBigEndian(out, 18, 4);
    putBigEndian(out, static_cast<juce::uint32>(numChannels), 2);
    putBigEndian(out, frames, 4);
    putBigEndian(out, 16, 2);
    static const juce::uint8 rate48k[10] = {0x40, 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0}; // 80-bit extended
    out.write(rate48k, 10);
    out.write("SSND", 4);
    putBigEndian(out, 8 + dataBytes, 4);
    putBigEndian(out, 0, 4);
    putBigEndian(out, 0, 4);
    for (juce::uint32 i = 0; i < dataBytes / 2; ++i)
        putBigEndian(out, static_cast<juce::uint32>(i * 37u) & 0xffffu, 2);
    return out.getMemoryBlock();
}

/** The tone encoded by ffmpeg with the given codec arguments. */
Bytes encoded(const juce::File& source, std::vector<std::string> codec, const juce::File& out)
{
    std::vector<std::string> arguments{"-i", source.getFullPathName().toStdString()};
    arguments.insert(arguments.end(), codec.begin(), codec.end());
    arguments.push_back(out.getFullPathName().toStdString());
    fixtures::ffmpeg(arguments);
    return load(out);
}

/** FLAC's STREAMINFO starts at byte 8: bits per sample − 1 straddle bytes 20 and 21, the total
    samples (36 bits) take the low half of byte 21 and bytes 22 to 25. */
void setFlacBitsPerSample(Bytes& flac, int bits)
{
    auto* b = static_cast<juce::uint8*>(flac.getData());
    const int code = bits - 1;
    b[20] = static_cast<juce::uint8>((b[20] & 0xfe) | ((code >> 4) & 1));
    b[21] = static_cast<juce::uint8>((b[21] & 0x0f) | ((code & 0xf) << 4));
}

void setFlacTotalSamples(Bytes& flac, juce::uint64 total)
{
    auto* b = static_cast<juce::uint8*>(flac.getData());
    b[21] = static_cast<juce::uint8>((b[21] & 0xf0) | ((total >> 32) & 0xf));
    for (int i = 0; i < 4; ++i)
        b[22 + i] = static_cast<juce::uint8>(total >> (8 * (3 - i)));
}

/** Gives the last page of the Ogg stream the granule position `granule`, with a valid checksum,
    as a writer would that lied about the stream's length. */
void setLastOggGranule(Bytes& ogg, juce::uint64 granule)
{
    auto* b = static_cast<juce::uint8*>(ogg.getData());
    const size_t size = ogg.getSize();
    size_t last = 0;
    for (size_t i = 0; i + 27 <= size; ++i)
        if (std::memcmp(b + i, "OggS", 4) == 0)
            last = i;
    setOggGranule(b + last, size - last, granule);
}

/** Every 97th byte of the second half of the file inverted: frames damaged, headers whole. */
void flipBytes(Bytes& bytes)
{
    auto* b = static_cast<juce::uint8*>(bytes.getData());
    for (size_t i = bytes.getSize() / 2; i < bytes.getSize(); i += 97)
        b[i] = static_cast<juce::uint8>(~b[i]);
}

class DamagedFiles : public AnalysisTest
{
};
} // namespace

TEST_F(DamagedFiles, EachIsRefusedOrMeasuredPlausiblyWithinItsTime)
{
    const auto source = audioFile("tone.wav");
    writeWav(source, 48000, tone());
    const auto scratch = [this](const char* name) { return audioFile(juce::String("scratch-") + name); };

    struct Case
    {
        const char* name;
        std::function<Bytes()> make;
        double seconds;      // the length measured; 0 when the file is refused, -1 either way
        const char* refusal; // what the reason names when it is refused
        bool isTone = true;  // a measured file reads as the tone
    };
    const auto cut = fixtures::fixture(fixtures::Fixture::cutM4a);
    const double cutSeconds = static_cast<double>(fixtures::referenceSamples(cut).size()) / 2.0 / 44100.0;
    const Case cases[] = {
        // Ordinary FLAC has negative samples, which JUCE's reader shifts left.
        {"ordinary.flac", [&] { return encoded(source, {"-c:a", "flac"}, scratch("a.flac")); }, 1.0, ""},
        {"4-bit streaminfo.flac",
         [&] {
             auto flac = encoded(source, {"-c:a", "flac"}, scratch("b.flac"));
             setFlacBitsPerSample(flac, 4);
             return flac;
         },
         0.0, "16-bit samples in a stream said to be of 4 bits"},
        {"claims a day.flac",
         [&] {
             auto flac = encoded(source, {"-c:a", "flac"}, scratch("c.flac"));
             setFlacTotalSamples(flac, (juce::uint64{1} << 36) - 1);
             return flac;
         },
         1.0, ""},
        {"claims a day.ogg",
         [&] {
             auto ogg = encoded(source, {"-c:a", "libvorbis"}, scratch("d.ogg"));
             setLastOggGranule(ogg, juce::uint64{48000} * 86400);
             return ogg;
         },
         1.0, ""},
        {"flipped.mp3",
         [&] {
             auto mp3 = encoded(source, {"-c:a", "libmp3lame", "-b:a", "128k"}, scratch("e.mp3"));
             flipBytes(mp3);
             return mp3;
         },
         -1.0, ""},
        {"flipped.flac",
         [&] {
             auto flac = encoded(source, {"-c:a", "flac"}, scratch("f.flac"));
             flipBytes(flac);
             return flac;
         },
         -1.0, ""},
        {"claims ten seconds, holds less.m4a",
         [&] {
             return load(juce::File(cut));
         },
         cutSeconds, "", false},
        {"channel mask bit 31.wav", [] { return wavWithHeader(0xfffe, 2, 16, 0x80000003u, 192000); }, 1.0, ""},
        {"4096 channels.wav", [] { return wavWithHeader(1, 4096, 16, 0, 65536); }, 0.0, "4096 channels"},
        {"32767 channels.aiff", [] { return aiffWithHeader(32767, 1000000, 65536); }, 0.0, "32767 channels"},
        {"8-bit floats.wav", [] { return wavWithHeader(3, 2, 8, 0, 96000); }, 0.0, "8-bit floating-point"},
        {"64-bit floats.wav", [] { return wavWithHeader(3, 2, 64, 0, 96000); }, 0.0, "format"},
        {"claims 4 GB.wav",
         [] {
             auto wav = wavWithHeader(1, 2, 16, 0, 192000);
             auto* b = static_cast<juce::uint8*>(wav.getData());
             std::memset(b + 40, 0xff, 4); // the data chunk's size
             return wav;
         },
         1.0, ""},
    };

    Rig rig;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = audioFile(c.name);
        save(file, c.make());
        const double bound = 60.0 + 2.0 * static_cast<double>(file.getSize()) / (1024.0 * 1024.0);
        const auto start = std::chrono::steady_clock::now();
        const auto analysed = rig.list.addFile(file);
        ASSERT_NE(analysed, nullptr);
        if (!rig.waitUntilIdle(static_cast<int>(bound * 1000.0)))
        {
            // The run cannot be ended by force: say which file held the queue, and stop here.
            ADD_FAILURE() << "still running after " << bound << " s";
            std::_Exit(1);
        }
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(took, bound);

        const auto& r = analysed->results;
        if (c.seconds == 0.0)
        {
            EXPECT_FALSE(analysed->isFinished());
            EXPECT_TRUE(analysed->getRefusal().contains(c.refusal)) << analysed->getRefusal();
            continue;
        }
        if (c.seconds > 0.0)
        {
            // Ogg's length is the last page's word: without it, the encoder's padding counts.
            ASSERT_TRUE(analysed->isFinished()) << analysed->getRefusal();
            EXPECT_NEAR(static_cast<double>(r.lengthInSamples) / 48000.0, c.seconds, 0.025);
            if (c.isTone)
            {
                EXPECT_NEAR(r.integratedLoudness, -6.0f, 0.3f);
            }
            continue;
        }
        if (!analysed->isFinished())
        {
            EXPECT_TRUE(analysed->getRefusal().isNotEmpty());
            continue;
        }
        // Whatever a damaged stream decodes to, it is audio: no loudness or peak beyond what
        // samples within full scale can reach, and no length beyond the file's.
        EXPECT_TRUE(r.integratedLoudness == -FLT_MAX || r.integratedLoudness < 10.0f) << r.integratedLoudness;
        EXPECT_LT(r.highestPeak, 30.0f);
        EXPECT_LE(r.lengthInSamples, 2 * 48000);
    }
}
