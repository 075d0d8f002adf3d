/*
 * Checks MediaReader on a set of FFmpeg-made fixture files: which audio stream and codec it picks,
 * its rate, channels and length, that its decoded samples match a reference sample for sample, how
 * damaged files end, and which files it refuses and why. `openFile` and `decodeAll` are the shared
 * steps: open and report the error, then read buffers until the first result that is not
 * `MediaReadResult::buffer`. An MP3 and a FLAC test encode their own inputs with
 * `fixtures::encode` before opening them.
 */
#include "platform/mediareader/MediaReader.h"

#include "platform/FfmpegFixtures.h"

#include <gtest/gtest.h>

namespace
{
using fixtures::Fixture;
using fixtures::fixture;
using kestal::MediaCodec;
using kestal::MediaReader;
using kestal::MediaReadResult;

std::unique_ptr<MediaReader> openFile(const std::string& path)
{
    std::string error;
    // The error text is only useful when opening fails, so it goes into the failure message; the
    // null reader is still returned and callers must assert on it.
    auto reader = MediaReader::open(path, error);
    EXPECT_NE(reader, nullptr) << path << ": " << error;
    return reader;
}

// The reader's length as frames, with duration counted in units of which 10,000,000 make a second:
// 44100 Hz with a duration of 100,000,000 gives 441,000 frames, the ten seconds of the first case
// below.
std::int64_t frames(const MediaReader& r) { return r.sampleRate() * r.duration() / 10000000; }

/** Every buffer up to the result that ends the stream, which is returned in `last`. */
std::vector<float> decodeAll(MediaReader& reader, MediaReadResult& last)
{
    std::vector<float> all;
    kestal::MediaBuffer buffer;
    // The loop stops at the first result other than a buffer, so `last` is endOfStream, error or
    // typeChanged, and the frames already gathered are kept.
    while ((last = reader.readNextBuffer(buffer)) == MediaReadResult::buffer)
    {
        EXPECT_GT(buffer.numFrames, 0);
        // Samples are interleaved, so a buffer holds numFrames times the channel count floats.
        all.insert(all.end(), buffer.samples, buffer.samples + buffer.numFrames * reader.numChannels());
    }
    return all;
}

TEST(MediaReader, TakesTheFirstAudioStreamWithItsExactLength)
{
    struct Case
    {
        std::string path;
        MediaCodec codec;
        int streamIndex, rate, channels;
        std::int64_t frames;
    };
    const Case cases[] = {
        {fixture(Fixture::aacM4a), MediaCodec::aac, 0, 44100, 2, 441000},
        {fixture(Fixture::pcm16Mov), MediaCodec::pcm, 0, 48000, 2, 48000},
        {fixture(Fixture::pcm24Mov), MediaCodec::pcm, 0, 48000, 2, 48000},
        {fixture(Fixture::floatMov), MediaCodec::pcm, 0, 48000, 1, 24000},
        {fixture(Fixture::videoFirstMp4), MediaCodec::aac, 1, 32000, 1, 64000},
        {fixture(Fixture::alacM4a), MediaCodec::other, 0, 44100, 1, 44100},
        {fixture(Fixture::surroundM4a), MediaCodec::aac, 0, 48000, 6, 96000},
        {fixture(Fixture::mp3Mp4), MediaCodec::mp3, 0, 48000, 1, 24000},
        {fixture(Fixture::mp2Mov), MediaCodec::mpeg, 0, 48000, 1, 23664},
        {fixture(Fixture::ac3Mp4), MediaCodec::ac3, 0, 48000, 1, 24288},
        {fixture(Fixture::dtsMov), MediaCodec::dts, 0, 48000, 1, 24064},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        const auto reader = openFile(c.path);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->codec(), c.codec);
        EXPECT_EQ(reader->streamIndex(), c.streamIndex);
        EXPECT_EQ(reader->sampleRate(), c.rate);
        EXPECT_EQ(reader->numChannels(), c.channels);
        EXPECT_EQ(frames(*reader), c.frames);
    }
}

// FFmpeg guesses a raw AAC file's length from the bit rate of its first frames, which for a
// file that starts with silence comes out many times too long.
TEST(MediaReader, RawAacLengthIsCountedFrameByFrame)
{
    const auto reader = openFile(fixture(Fixture::rawAac));
    ASSERT_NE(reader, nullptr);
    // The reference holds interleaved samples of a two-channel file, so halving the count gives
    // frames; the 1024-frame tolerance allows one AAC frame of difference.
    const auto decodedFrames = static_cast<std::int64_t>(fixtures::referenceSamples(fixture(Fixture::rawAac)).size() / 2);
    EXPECT_NEAR(frames(*reader), decodedFrames, 1024);
    EXPECT_EQ(reader->codec(), MediaCodec::aac);
}

TEST(MediaReader, DecodesExactlyWhatFfmpegDecodes)
{
    for (const auto file : {Fixture::aacM4a, Fixture::pcm16Mov, Fixture::pcm24Mov, Fixture::alacM4a, Fixture::surroundM4a, Fixture::videoFirstMp4,
                             Fixture::rawAac, Fixture::mp3Mp4})
    {
        SCOPED_TRACE(fixture(file));
        const auto reader = openFile(fixture(file));
        ASSERT_NE(reader, nullptr);
        MediaReadResult last;
        const auto decoded = decodeAll(*reader, last);
        EXPECT_EQ(last, MediaReadResult::endOfStream);
        // Whole-vector equality: every float must match the reference exactly, not just the count.
        EXPECT_TRUE(decoded == fixtures::referenceSamples(fixture(file)));
        kestal::MediaBuffer buffer;
        // A read after the end must give endOfStream again and leave the buffer empty rather than
        // fail or repeat data.
        EXPECT_EQ(reader->readNextBuffer(buffer), MediaReadResult::endOfStream) << "the end stays the end";
        EXPECT_EQ(buffer.numFrames, 0);
    }
}

TEST(MediaReader, DamagedStreamsEndOrFailPartWay)
{
    struct Case
    {
        std::string path;
        MediaReadResult last;
    };
    const Case cases[] = {
        {fixture(Fixture::cutM4a), MediaReadResult::endOfStream}, // cut between packets: fewer frames than stated
        {fixture(Fixture::partialM4a), MediaReadResult::error},   // cut inside a packet: the decoder rejects it
        {fixture(Fixture::rateChangeAac), MediaReadResult::typeChanged},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        const auto reader = openFile(c.path);
        ASSERT_NE(reader, nullptr);
        MediaReadResult last;
        const auto decoded = decodeAll(*reader, last);
        EXPECT_EQ(last, c.last);
        // Each damaged case must yield some audio but fewer frames than its header states,
        // whichever result ends it.
        const auto decodedFrames = static_cast<std::int64_t>(decoded.size()) / reader->numChannels();
        EXPECT_GT(decodedFrames, 0);
        EXPECT_LT(decodedFrames, frames(*reader));
    }
}

TEST(MediaReader, RefusesWhatItCannotReadAndSaysWhy)
{
    struct Case
    {
        std::string path;
        const char* reason;
    };
    const Case cases[] = {
        {fixture(Fixture::headlessM4a), "cannot open"},
        {fixture(Fixture::randomMov), "cannot open"},
        {fixture(Fixture::textAac), "cannot open"},
        {fixtures::missingFile("missing.m4a"), "cannot open"},
        {"http://127.0.0.1:9/remote.m4a", "cannot open"}, // a name, never a URL
        {fixture(Fixture::videoOnlyMp4), "no audio stream"},
    };
    for (const auto& c : cases)
    {
        std::string error;
        // Each refusal must return null and leave an error that contains the expected reason as a
        // substring.
        EXPECT_EQ(MediaReader::open(c.path, error), nullptr) << c.path;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.path << ": " << error;
    }
}
// Each container kind opens only as itself: an MP3 is no MPEG-4 file and the other way round.
TEST(MediaReader, AnMp3OpensAsMp3OnlyAndDecodesWithoutEncoderDelayOrPadding)
{
    const auto mp3 = (fixtures::folder() / "tone.mp3").string();
    // Three seconds of mono at 48000 Hz is 144,000 frames, which is also the expected sample count
    // since there is one channel.
    fixtures::encode("aevalsrc=0.5*sin(2*PI*440*t):s=48000:d=3", {"-c:a", "libmp3lame"}, mp3);
    std::string error;
    const auto reader = MediaReader::open(mp3, error, kestal::MediaContainer::mp3);
    ASSERT_NE(reader, nullptr) << error;
    EXPECT_EQ(reader->codec(), MediaCodec::mp3);
    // The header's length counts whole frames of 1152; the decoder gives the audio alone.
    EXPECT_GE(frames(*reader), 144000);
    MediaReadResult last{};
    EXPECT_EQ(decodeAll(*reader, last).size(), 144000u);
    EXPECT_EQ(last, MediaReadResult::endOfStream);

    // Without the mp3 kind the same file must not open, and an M4A must not open as an MP3.
    EXPECT_EQ(MediaReader::open(mp3, error), nullptr);
    EXPECT_EQ(MediaReader::open(fixture(Fixture::aacM4a), error, kestal::MediaContainer::mp3), nullptr);
}

// The frames a FLAC file holds, counted from its packets: what a damaged header's length is
// checked against.
TEST(MediaReader, CountsTheFramesOfFlacFromItsPackets)
{
    const auto counted = [](const std::string& path, kestal::MediaContainer kind) {
        // The third argument is a callable that always returns false; the count is taken from the
        // file's packets.
        return MediaReader::countFrames(path, kind, [] { return false; });
    };
    const auto flac = (fixtures::folder() / "count.flac").string();
    const auto ogg = (fixtures::folder() / "count.ogg").string();
    fixtures::encode("aevalsrc=0.5*sin(2*PI*440*t):s=44100:d=2.5", {"-c:a", "flac"}, flac);
    fixtures::encode("aevalsrc=0.5*sin(2*PI*440*t):s=48000:d=2.5", {"-c:a", "libvorbis"}, ogg);
    // 2.5 s at 44100 Hz is 110,250 frames; an Ogg Vorbis file, random bytes and a missing file
    // each give -1.
    EXPECT_EQ(counted(flac, kestal::MediaContainer::flac), 110250);
    EXPECT_EQ(counted(ogg, kestal::MediaContainer::flac), -1);
    EXPECT_EQ(counted(fixture(Fixture::randomMov), kestal::MediaContainer::flac), -1);
    EXPECT_EQ(counted(fixtures::missingFile("missing.flac"), kestal::MediaContainer::flac), -1);
}
} // namespace
