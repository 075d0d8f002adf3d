// Every format of the Processor's format manager analysed end to end: WAV, FLAC, Ogg Vorbis,
// MP3 and MPEG-4 AAC, made by ffmpeg from the same audio. FLAC runs under the sanitizers too:
// JUCE's reader is built with the wrapping arithmetic it relies on.

#include "AnalysisTestKit.h"
#include "analysis/readers/AudioFormatWMF.h"

using namespace analysistest;

namespace
{
class Formats : public AnalysisTest
{
};
} // namespace

TEST(FormatsRegistered, WavFirstThenEveryReaderOnce)
{
    juce::AudioFormatManager formats;
    registerFileFormats(formats);
    juce::StringArray names;
    for (auto* format : formats)
        names.add(format->getFormatName());
    juce::StringArray expected{"WAV file", "AIFF file", "FLAC file", "Ogg-Vorbis file", "MP3 file"};
    expected.add(AudioFormatWMF().getFormatName());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(formats.getDefaultFormat()->getFormatName(), "WAV file");
}

TEST_F(Formats, EachCodecIsNamedLoggedAndMeasuredLikeTheWavItCameFrom)
{
    Rig rig;
    const auto source = audioFile("source.wav");
    writeWav(source, 44100, Channels{sine(44100, 440, 0.4, 10.0), sine(44100, 660, 0.3, 10.0)}, 24);
    const auto wav = rig.analyse(source);
    ASSERT_TRUE(wav->isFinished());

    struct Case
    {
        const char* name;
        std::vector<std::string> codec;
        const char* formatName;
        float tolerance; // LU: the lossy codecs change the audio a little
    };
    const Case cases[] = {
        {"flac.flac", {"-c:a", "flac"}, "FLAC file", 0.01f},
        {"vorbis.ogg", {"-c:a", "libvorbis", "-q:a", "8"}, "Ogg-Vorbis file", 0.1f},
        {"mp3.mp3", {"-c:a", "libmp3lame", "-b:a", "256k"}, "MP3 file", 0.1f},
        {"aac.m4a", {"-c:a", "aac", "-b:a", "256k"}, "AAC", 0.1f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = audioFile(c.name);
        std::vector<std::string> arguments{"-i", source.getFullPathName().toStdString()};
        arguments.insert(arguments.end(), c.codec.begin(), c.codec.end());
        arguments.push_back(file.getFullPathName().toStdString());
        fixtures::ffmpeg(arguments);
        const auto analysed = rig.analyse(file);
        ASSERT_TRUE(analysed->isFinished());
        EXPECT_EQ(analysed->formatName, c.formatName);
        EXPECT_NEAR(analysed->results.integratedLoudness, wav->results.integratedLoudness, c.tolerance);
        // Every codec's own length: no encoder delay or padding counted as audio (MP3 included).
        EXPECT_NEAR(analysed->results.lengthInSamples, wav->results.lengthInSamples, 2);
    }
    const auto rows = logRows();
    ASSERT_GE(rows.size(), 4);
    EXPECT_EQ(csvFields(rows[rows.size() - 1])[5], "AAC");
    EXPECT_EQ(csvFields(rows[rows.size() - 1])[2], "10 secs");
}

TEST_F(Formats, AnM4aMeasuresAsItsOwnAudioDecodedToWav)
{
    const auto m4a = audioFile("tones.m4a");
    ASSERT_TRUE(juce::File(fixtures::fixture(fixtures::Fixture::aacM4a)).copyFileTo(m4a));
    const auto decoded = audioFile("tones decoded.wav");
    fixtures::ffmpeg({"-i", m4a.getFullPathName().toStdString(), "-c:a", "pcm_f32le", decoded.getFullPathName().toStdString()});

    Rig rig;
    const auto fromM4a = rig.analyse(m4a);
    const auto fromWav = rig.analyse(decoded);
    ASSERT_TRUE(fromM4a->isFinished());
    ASSERT_TRUE(fromWav->isFinished());
    EXPECT_NEAR(fromM4a->results.integratedLoudness, fromWav->results.integratedLoudness, 0.1f);
    EXPECT_NEAR(fromM4a->results.highestPeak, fromWav->results.highestPeak, 0.1f);
    const auto row = csvFields(logRows()[0]);
    EXPECT_EQ(row[0], m4a.getFullPathName());
    EXPECT_EQ(row[1], "2.0");
    EXPECT_EQ(row[2], "10 secs");
    EXPECT_EQ(row[5], "AAC");
}

namespace
{
/** The RMS level in dBFS of each channel of a file, as a reader hands the channels out: all of
    them, or the first `numChannels`. */
std::vector<double> channelLevels(juce::AudioFormatReader& reader, int numChannels = 0)
{
    juce::AudioBuffer<float> buffer(numChannels > 0 ? numChannels : static_cast<int>(reader.numChannels),
                                    static_cast<int>(reader.lengthInSamples));
    reader.read(&buffer, 0, buffer.getNumSamples(), 0, true, true);
    std::vector<double> levels;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        levels.push_back(20.0 * std::log10(juce::jmax(1.0e-10, double(buffer.getRMSLevel(c, 0, buffer.getNumSamples())))));
    return levels;
}

/** Channel k of a WAV file (in WAVE's speaker order) as a sine 6 dB below channel k − 1, so
    that each channel is known by its level. The LFE of 5.1 and 7.1 (channel 3) carries 60 Hz:
    encoders band-limit that channel (and Vorbis codes it coarsely). */
Channels levelledChannels(int numChannels, std::vector<double>& rmsLevels)
{
    Channels channels;
    rmsLevels.clear();
    for (int k = 0; k < numChannels; ++k)
    {
        const double amplitude = std::pow(10.0, -6.0 * (k + 1) / 20.0);
        channels.push_back(sine(48000, k == 3 ? 60.0 : 500.0 + 100.0 * k, amplitude, 1.0));
        rmsLevels.push_back(20.0 * std::log10(amplitude / std::sqrt(2.0)));
    }
    return channels;
}
} // namespace

// Every reader hands out a file's channels in WAVE's speaker order, whatever order the format
// stores them in: ffmpeg maps its own (WAVE's) order into each codec's, and the readers must
// map it back. Vorbis stores 5.1 as L C R Ls Rs LFE, so read as stored its LFE would count as a
// surround and a surround would go unmeasured.
TEST_F(Formats, MultichannelFilesReadInWaveSpeakerOrder)
{
    struct Case
    {
        const char* extension;
        std::vector<std::string> codec;
        int numChannels;
        bool storedInAnotherOrder; // the codec's own order differs from WAVE's
    };
    const std::vector<std::string> vorbis{"-c:a", "libvorbis", "-q:a", "6"};
    const Case cases[] = {
        {"ogg", vorbis, 3, true},  {"ogg", vorbis, 4, false}, {"ogg", vorbis, 5, true}, {"ogg", vorbis, 6, true},
        {"ogg", vorbis, 7, true},  {"ogg", vorbis, 8, true},  {"flac", {"-c:a", "flac"}, 6, false},
        {"flac", {"-c:a", "flac"}, 8, false}, {"m4a", {"-c:a", "aac", "-b:a", "512k"}, 6, false},
    };
    juce::AudioFormatManager program;
    registerFileFormats(program);
    juce::AudioFormatManager asStored; // JUCE's own readers: channels as the file stores them
    asStored.registerBasicFormats();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.numChannels << " channels, ." << c.extension);
        std::vector<double> expected;
        const auto source = audioFile("levels " + juce::String(c.numChannels) + ".wav");
        writeWav(source, 48000, levelledChannels(c.numChannels, expected), 24);
        const auto file = audioFile("levels " + juce::String(c.numChannels) + "." + c.extension);
        std::vector<std::string> arguments{"-i", source.getFullPathName().toStdString()};
        arguments.insert(arguments.end(), c.codec.begin(), c.codec.end());
        arguments.push_back(file.getFullPathName().toStdString());
        fixtures::ffmpeg(arguments);

        std::unique_ptr<juce::AudioFormatReader> reader(program.createReaderFor(file));
        ASSERT_NE(reader, nullptr);
        ASSERT_EQ(int(reader->numChannels), c.numChannels);
        const auto levels = channelLevels(*reader);
        for (int k = 0; k < c.numChannels; ++k)
            EXPECT_NEAR(levels[size_t(k)], expected[size_t(k)], 2.0) << "channel " << k; // 6 dB from the next
        // A request for fewer channels gets the first ones in that order too (from a reader of
        // its own: FFmpeg's readers deliver each frame once).
        reader.reset(program.createReaderFor(file));
        const auto frontPair = channelLevels(*reader, 2);
        EXPECT_NEAR(frontPair[0], expected[0], 2.0);
        EXPECT_NEAR(frontPair[1], expected[1], 2.0);

        if (std::string(c.extension) == "m4a")
            continue; // JUCE has no reader of its own for it
        std::unique_ptr<juce::AudioFormatReader> stored(asStored.createReaderFor(file));
        ASSERT_NE(stored, nullptr);
        const auto storedLevels = channelLevels(*stored);
        bool sameOrder = true;
        for (int k = 0; k < c.numChannels; ++k)
            sameOrder = sameOrder && std::abs(storedLevels[size_t(k)] - expected[size_t(k)]) < 2.0;
        EXPECT_EQ(sameOrder, !c.storedInAnotherOrder);
    }
}
