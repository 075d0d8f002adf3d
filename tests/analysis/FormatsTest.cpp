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
