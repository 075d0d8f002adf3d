/*
 * Tests a reader that decodes audio from MP4, MOV, M4A and AAC files, checked against what ffmpeg
 * decodes from the same fixtures. The helpers open a reader through AudioFormatWMF and read it in
 * 441-frame chunks, the way the analysis does, interleaving the samples so they compare directly
 * with the reference samples. The tests cover the format's description, the codec name, rate,
 * channels and length reported on opening, and who owns the stream when a file is refused. They
 * also cover silence past the end, reads that ignore the start they are given, failure partway
 * through, 5.1 channel order, and readers used across threads.
 */
#include "analysis/readers/AudioFormatWMF.h"
#include "analysis/readers/FileFormats.h"
#include "analysis/readers/WMFReader.h"

#include "platform/FfmpegFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace
{
using fixtures::Fixture;
using fixtures::fixture;
const juce::String wmf = "Windows Media Foundation";

// The format object is gone once this returns, so every test using it relies on the reader not
// needing its format; passing true hands the stream's ownership to the reader.
std::unique_ptr<juce::AudioFormatReader> openReader(const std::string& path)
{
    AudioFormatWMF format;
    return std::unique_ptr<juce::AudioFormatReader>(
        format.createReaderFor(new juce::FileInputStream(juce::File(path)), true));
}

/** Reads the whole file and one more chunk past its length, `chunk` frames at a time as the
    analysis does, into a buffer that holds stale values before every read. Interleaved. */
std::vector<float> readInChunks(juce::AudioFormatReader& reader, int chunk, bool& allReadsSucceeded)
{
    // Each read is followed one chunk past lengthInSamples. With 23664 frames and chunks of 441
    // that makes 55 reads, the last starting at 23814, so 24255 frames are collected and the tail
    // must come back as silence.
    const int channels = static_cast<int>(reader.numChannels);
    juce::AudioBuffer<float> buffer(channels, chunk);
    std::vector<float> all;
    allReadsSucceeded = true;
    for (juce::int64 position = 0; position < reader.lengthInSamples + chunk; position += chunk)
    {
        // Filling with 7.0f before each read exposes any sample the reader leaves untouched, since
        // a decoder can give neither 7.0f nor the previous chunk's values unnoticed.
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 7.0f, chunk);
        // The reader reports floating-point data, so it writes floats through these int pointers;
        // the final false asks it not to copy channels into ones it cannot fill.
        auto* const* dest = reinterpret_cast<int* const*>(buffer.getArrayOfWritePointers());
        if (!reader.read(dest, channels, position, chunk, false))
        {
            // Stopping at the first failure keeps `all` to the samples of the reads that
            // succeeded, which the failing-stream test compares against the reference.
            allReadsSucceeded = false;
            break;
        }
        for (int i = 0; i < chunk; ++i)
            for (int c = 0; c < channels; ++c)
                all.push_back(buffer.getSample(c, i));
    }
    return all;
}

/** Up to `length` frames the reader gives what ffmpeg decodes, where ffmpeg has samples; every
    other sample read is silence. */
void expectDecodedThenSilence(const std::vector<float>& read, const std::vector<float>& reference,
                              int channels, juce::int64 length)
{
    // Frames past the reported length, and past what ffmpeg decoded when the file holds less than
    // it claims, are the ones required to read as zero.
    const auto audible = std::min(reference.size(), static_cast<std::size_t>(length * channels));
    ASSERT_GE(read.size(), audible);
    EXPECT_TRUE(std::equal(reference.begin(), reference.begin() + static_cast<std::ptrdiff_t>(audible), read.begin()));
    EXPECT_TRUE(std::all_of(read.begin() + static_cast<std::ptrdiff_t>(audible), read.end(),
                            [](float x) { return x == 0.0f; }));
}

TEST(AudioFormatWMF, DescribesAReadOnlyFormat)
{
    AudioFormatWMF format;
    EXPECT_EQ(format.getFormatName(), wmf);
    // The extensions are a list rather than one string, and canHandleFile matches them regardless
    // of case, as the ".M4V" file shows.
    EXPECT_EQ(format.getFileExtensions(), juce::StringArray(".m4a", ".mp4", ".m4v", ".mov", ".aac"));
    EXPECT_TRUE(format.canHandleFile(juce::File("/music/a.M4V")));
    EXPECT_FALSE(format.canHandleFile(juce::File("/music/a.wav")));
    EXPECT_EQ(format.getPossibleSampleRates(),
              juce::Array<int>({8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}));
    EXPECT_EQ(format.getPossibleBitDepths(), juce::Array<int>({16}));
    EXPECT_TRUE(format.canDoMono());
    EXPECT_TRUE(format.canDoStereo());
    juce::MemoryOutputStream out;
    // The format only reads, so asking for a writer gives null.
    EXPECT_EQ(format.createWriterFor(&out, 48000.0, 2u, 16, {}, 0), nullptr);
}

TEST(WMFReader, OpensWithTheCodecsNameRateChannelsAndLength)
{
    struct Case
    {
        std::string path;
        const char* name;
        double rate;
        unsigned channels;
        juce::int64 length;
    };
    // Whatever the source sample format, even 16-bit PCM, the reader reports 32-bit floats. Files
    // whose codec the reader does not name report the format's own name instead.
    const Case cases[] = {
        {fixture(Fixture::aacM4a), "AAC", 44100, 2, 441000},
        {fixture(Fixture::pcm16Mov), "Linear", 48000, 2, 48000},
        {fixture(Fixture::pcm24Mov), "Linear", 48000, 2, 48000},
        {fixture(Fixture::floatMov), "Linear", 48000, 1, 24000},
        {fixture(Fixture::mp3Mp4), "MP3", 48000, 1, 24000},
        {fixture(Fixture::mp2Mov), "MPEG", 48000, 1, 23664},
        {fixture(Fixture::ac3Mp4), "Dolby AC3", 48000, 1, 24288},
        {fixture(Fixture::dtsMov), "DTS", 48000, 1, 24064},
        {fixture(Fixture::alacM4a), "Windows Media Foundation", 44100, 1, 44100},
        {fixture(Fixture::videoFirstMp4), "Windows Media Foundation", 32000, 1, 64000}, // only the first stream names
        {fixture(Fixture::surroundM4a), "AAC", 48000, 6, 96000},
        {fixture(Fixture::rawAac), "AAC", 48000, 2, 961536}, // ffmpeg decodes 961536 frames from it
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        const auto reader = openReader(c.path);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->getFormatName(), c.name);
        EXPECT_EQ(reader->sampleRate, c.rate);
        EXPECT_EQ(reader->numChannels, c.channels);
        EXPECT_EQ(reader->bitsPerSample, 32u);
        EXPECT_TRUE(reader->usesFloatingPointData);
        EXPECT_EQ(reader->lengthInSamples, c.length);
    }
}

// A stream that tells when it is deleted, to see who owns it after a refusal.
struct WatchedFileStream : juce::FileInputStream
{
    // The flag is held by reference, so it still reports the deletion after the stream has been
    // destroyed by the code under test.
    WatchedFileStream(const std::string& path, bool& deletedFlag)
        : juce::FileInputStream(juce::File(path)), deleted(deletedFlag) {}
    ~WatchedFileStream() override { deleted = true; }
    bool& deleted;
};

struct WatchedMemoryStream : juce::MemoryInputStream
{
    // The three bytes make an input that is not a file at all, refused like the broken files.
    explicit WatchedMemoryStream(bool& deletedFlag) : juce::MemoryInputStream("abc", 3, false), deleted(deletedFlag) {}
    ~WatchedMemoryStream() override { deleted = true; }
    bool& deleted;
};

TEST(AudioFormatWMF, RefusalGivesNoReaderAndDeletesTheStreamOnlyWhenAsked)
{
    AudioFormatWMF format;
    const std::string refused[] = {fixture(Fixture::headlessM4a), fixture(Fixture::randomMov), fixture(Fixture::textAac), fixture(Fixture::videoOnlyMp4),
                                   fixtures::missingFile("missing.mov"), ""};
    for (const auto& path : refused)
        for (bool deleteStream : {false, true})
        {
            SCOPED_TRACE(path + (deleteStream ? " (delete)" : " (keep)"));
            bool deleted = false;
            // An empty path takes the memory stream, since no file can be opened for it.
            juce::InputStream* stream = path.empty() ? static_cast<juce::InputStream*>(new WatchedMemoryStream(deleted))
                                                     : new WatchedFileStream(path, deleted);
            EXPECT_EQ(format.createReaderFor(stream, deleteStream), nullptr);
            EXPECT_EQ(deleted, deleteStream);
            // When the format was told to keep the stream, deleting it is left to the caller;
            // deleting it here also checks it was not deleted twice.
            if (!deleteStream)
                delete stream;
        }

    bool deleted = false;
    // An accepted stream passed with false stays alive and is not deleted while the reader exists.
    const std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(new WatchedFileStream(fixture(Fixture::aacM4a), deleted), false));
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(deleted);
}

TEST(AudioFormatWMF, FormatManagerPicksItByExtension)
{
    juce::AudioFormatManager manager;
    registerFileFormats(manager);
    // The manager picks the format by the file's ".m4a" extension, and the reader then names the
    // codec.
    const std::unique_ptr<juce::AudioFormatReader> reader(manager.createReaderFor(juce::File(fixture(Fixture::aacM4a))));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->getFormatName(), "AAC");
}

TEST(WMFReader, ReadsOfA100thOfASecondMatchFfmpegThenGiveSilence)
{
    for (const auto file : {Fixture::aacM4a, Fixture::pcm24Mov, Fixture::surroundM4a, Fixture::rawAac, Fixture::cutM4a})
    {
        SCOPED_TRACE(fixture(file));
        const auto reader = openReader(fixture(file));
        ASSERT_NE(reader, nullptr);
        bool succeeded = false;
        // 441 frames is a hundredth of a second at 44100 Hz, the chunk size the analysis reads in.
        const auto read = readInChunks(*reader, 441, succeeded);
        EXPECT_TRUE(succeeded);
        expectDecodedThenSilence(read, fixtures::referenceSamples(fixture(file)), static_cast<int>(reader->numChannels),
                                 reader->lengthInSamples);
    }
}

// The file cut between packets claims 10 s but holds less: what the decoder cannot supply is
// silence, not the previous chunk's samples again.
TEST(WMFReader, StreamEndingEarlyIsFilledWithSilence)
{
    const auto reader = openReader(fixture(Fixture::cutM4a));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->lengthInSamples, 441000);
    bool succeeded = false;
    const auto read = readInChunks(*reader, 441, succeeded);
    EXPECT_TRUE(succeeded);
    const auto reference = fixtures::referenceSamples(fixture(Fixture::cutM4a));
    // The reference holds fewer than the 441000 stereo frames claimed, so part of the read must
    // come from past the end of the decoded audio.
    ASSERT_LT(reference.size(), 441000u * 2u);
    EXPECT_TRUE(std::equal(reference.begin(), reference.end(), read.begin()));
    // No stale 7.0f may survive past the decoded samples, so whatever follows them was written by
    // the reader.
    EXPECT_EQ(std::count(read.begin() + static_cast<std::ptrdiff_t>(reference.size()), read.end(), 7.0f), 0);
}

TEST(WMFReader, ReadsAreConsecutiveWhateverStartIsGiven)
{
    const auto reader = openReader(fixture(Fixture::pcm16Mov));
    ASSERT_NE(reader, nullptr);
    const auto reference = fixtures::referenceSamples(fixture(Fixture::pcm16Mov));
    juce::AudioBuffer<float> buffer(2, 441);
    std::vector<float> read;
    // 48000 / 441 is 108 chunks, 47628 frames, all read within the file's 48000.
    for (int chunk = 0; chunk < 48000 / 441; ++chunk)
    {
        auto* const* dest = reinterpret_cast<int* const*>(buffer.getArrayOfWritePointers());
        // Passing start 0 every time and still matching consecutive reference samples shows the
        // reader continues from where it stopped, whatever start it is given.
        ASSERT_TRUE(reader->read(dest, 2, 0, 441, false)); // always "from the start"
        for (int i = 0; i < 441; ++i)
            for (int c = 0; c < 2; ++c)
                read.push_back(buffer.getSample(c, i));
    }
    EXPECT_TRUE(std::equal(read.begin(), read.end(), reference.begin()));
}

TEST(WMFReader, FailingStreamEndsTheReadsWithFalse)
{
    for (const auto file : {Fixture::partialM4a, Fixture::rateChangeAac})
    {
        SCOPED_TRACE(fixture(file));
        const auto reader = openReader(fixture(file));
        ASSERT_NE(reader, nullptr);
        bool succeeded = true;
        const auto read = readInChunks(*reader, 441, succeeded);
        EXPECT_FALSE(succeeded);
        // At least one read succeeded before the failure, and everything read matches the start of
        // the reference.
        EXPECT_FALSE(read.empty());
        const auto reference = fixtures::referenceSamples(fixture(file));
        EXPECT_TRUE(std::equal(read.begin(), read.end(), reference.begin()));
    }
}

TEST(WMFReader, FivePointOneKeepsTheLfeInChannelThree)
{
    const auto reader = openReader(fixture(Fixture::surroundM4a));
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->numChannels, 6u);
    juce::AudioBuffer<float> buffer(6, 48000);
    // This reads 48000 frames from reader frame 24000 into the buffer from sample 0, with no
    // copying into unfilled channels.
    ASSERT_TRUE(reader->read(&buffer, 0, 48000, 24000, false, false));
    for (int c = 0; c < 6; ++c)
    {
        const float rms = buffer.getRMSLevel(c, 0, 48000);
        // 0.5/√2, about 0.354, is the RMS of a sine peaking at 0.5; every other channel must be
        // near silent.
        if (c == 3)
            EXPECT_NEAR(rms, 0.5f / std::sqrt(2.0f), 0.05f);
        else
            EXPECT_LT(rms, 0.005f) << "channel " << c;
    }
}

// The analysis makes a reader on one thread and reads and deletes it on another while other
// files' readers are busy: three at once here, each on files of its own codec.
TEST(WMFReader, ThreeReadersOnThreeThreadsAtOnce)
{
    const std::string paths[3] = {fixture(Fixture::aacM4a), fixture(Fixture::surroundM4a), fixture(Fixture::pcm24Mov)};
    std::vector<float> references[3];
    for (int i = 0; i < 3; ++i)
        references[i] = fixtures::referenceSamples(paths[i]);

    AudioFormatWMF format;
    bool matched[3] = {};
    std::unique_ptr<juce::AudioFormatReader> handedOver[3];
    // These readers are made on the test's thread and only read in round 1, on other threads.
    for (int i = 0; i < 3; ++i)
        handedOver[i].reset(format.createReaderFor(new juce::FileInputStream(juce::File(paths[i])), true));

    const auto readAndCompare = [&](int i, std::unique_ptr<juce::AudioFormatReader> reader) {
        if (reader == nullptr)
            return;
        bool succeeded = false;
        const auto read = readInChunks(*reader, 441, succeeded);
        // As in expectDecodedThenSilence, only the frames both the reader and ffmpeg have are
        // compared.
        const auto audible = std::min(references[i].size(), static_cast<std::size_t>(reader->lengthInSamples * reader->numChannels));
        matched[i] = succeeded && std::equal(references[i].begin(), references[i].begin() + static_cast<std::ptrdiff_t>(audible), read.begin());
        // The reader is deleted on the worker thread, as the analysis does.
        reader.reset();
    };

    for (int round = 0; round < 2; ++round)
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < 3; ++i)
            threads.emplace_back([&, i, round] {
                // In round 0 each thread makes, reads and deletes its own reader, all at the same
                // time.
                if (round == 0) // made here
                    readAndCompare(i, std::unique_ptr<juce::AudioFormatReader>(format.createReaderFor(
                                          new juce::FileInputStream(juce::File(paths[i])), true)));
                else // made on the test's thread
                    readAndCompare(i, std::move(handedOver[i]));
            });
        for (auto& t : threads)
            t.join();
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(matched[i]) << paths[i] << " round " << round;
    }
}
} // namespace
