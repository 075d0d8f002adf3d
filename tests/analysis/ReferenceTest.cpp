// The whole analysis of a file against libebur128 reading the same file: integrated loudness,
// loudness range and the highest true peak.

#include "AnalysisTestKit.h"

#include "analysis/readers/ReaderChecks.h"

#include <ebur128.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <map>
#include <random>

using namespace analysistest;

namespace
{
struct Reference
{
    double integrated = 0.0;
    double range = 0.0;
    double truePeakDb = 0.0;
};

Reference measureWithEbur128(const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    const int channels = static_cast<int>(reader->numChannels);
    ebur128_state* state = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(reader->sampleRate),
                                        EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    // Its default map leaves the LFE of 5.1 and 7.1 out; the back pair of 7.1 is weighted as
    // surrounds, as our meters weigh it.
    if (channels == 8)
    {
        ebur128_set_channel(state, 6, EBUR128_LEFT_SURROUND);
        ebur128_set_channel(state, 7, EBUR128_RIGHT_SURROUND);
    }
    juce::AudioBuffer<float> buffer(channels, static_cast<int>(reader->lengthInSamples));
    reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, true);
    std::vector<float> interleaved;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int c = 0; c < channels; ++c)
            interleaved.push_back(buffer.getSample(c, i));
    ebur128_add_frames_float(state, interleaved.data(), static_cast<size_t>(buffer.getNumSamples()));
    Reference r;
    ebur128_loudness_global(state, &r.integrated);
    ebur128_loudness_range(state, &r.range);
    double highest = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        double peak = 0.0;
        ebur128_true_peak(state, static_cast<unsigned>(c), &peak);
        highest = std::max(highest, peak);
    }
    r.truePeakDb = 20.0 * std::log10(highest);
    ebur128_destroy(&state);
    return r;
}

double gain(double db)
{
    return std::pow(10.0, db / 20.0);
}

/** The signal scaled to the RMS given in dBFS, in single precision. */
std::vector<float> atRms(const std::vector<double>& y, double rmsDb)
{
    double sum = 0.0;
    for (double v : y)
        sum += v * v;
    const double scale = gain(rmsDb) / std::sqrt(sum / static_cast<double>(y.size()));
    std::vector<float> out(y.size());
    for (size_t i = 0; i < y.size(); ++i)
        out[i] = static_cast<float>(y[i] * scale);
    return out;
}

/** Gaussian noise through a 2nd-order low-pass at 8 kHz, scaled to the RMS given in dBFS. */
std::vector<float> noise(double rate, double seconds, double rmsDb, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> normal;
    const double w = 2.0 * juce::MathConstants<double>::pi * 8000.0 / rate;
    const double alpha = std::sin(w) / std::sqrt(2.0);
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 - std::cos(w)) / 2.0 / a0, b1 = (1.0 - std::cos(w)) / a0, a1 = -2.0 * std::cos(w) / a0,
                 a2 = (1.0 - alpha) / a0;
    std::vector<double> y(static_cast<size_t>(rate * seconds));
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (auto& v : y)
    {
        const double x = normal(random);
        v = b0 * x + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
        x2 = x1, x1 = x, y2 = y1, y1 = v;
    }
    return atRms(y, rmsDb);
}

/** Pink noise (−3 dB per octave, Kellett's sum of seven one-pole filters over white noise),
    scaled to the RMS given in dBFS. */
std::vector<float> pinkNoise(double rate, double seconds, double rmsDb, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> normal;
    std::vector<double> y(static_cast<size_t>(rate * seconds));
    double b[7] = {};
    for (auto& v : y)
    {
        const double white = normal(random);
        b[0] = 0.99886 * b[0] + white * 0.0555179;
        b[1] = 0.99332 * b[1] + white * 0.0750759;
        b[2] = 0.96900 * b[2] + white * 0.1538520;
        b[3] = 0.86650 * b[3] + white * 0.3104856;
        b[4] = 0.55000 * b[4] + white * 0.5329522;
        b[5] = -0.7616 * b[5] - white * 0.0168980;
        v = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + white * 0.5362;
        b[6] = white * 0.115926;
    }
    return atRms(y, rmsDb);
}

/** A 5.1 or 7.1 file with `lfe` in channel 3 and `others` in every other channel. */
Channels surround(int numChannels, const std::vector<float>& others, const std::vector<float>& lfe)
{
    Channels channels = sameIn(numChannels, others);
    channels[3] = lfe;
    return channels;
}

std::vector<float> steps(double rate, std::initializer_list<std::pair<double, double>> levelsAndSeconds)
{
    std::vector<float> x;
    for (const auto& [db, seconds] : levelsAndSeconds)
        x = joined(x, sine(rate, 1000.0, gain(db), seconds));
    return x;
}

struct Signal
{
    const char* name;
    double rate;
    std::function<Channels()> make;
};

const Signal signals[] = {
    {"stereo_1kHz_minus23_48k", 48000, [] { return sameIn(2, sine(48000, 1000, gain(-23), 20)); }},
    {"mono_100Hz_minus10_44k1", 44100, [] { return Channels{sine(44100, 100, gain(-10), 10)}; }},
    {"stereo_5kHz_minus6_96k", 96000, [] { return sameIn(2, sine(96000, 5000, gain(-6), 10)); }},
    // A quarter of the sampling rate at 45°: the samples miss the crest by 3 dB.
    {"quarter_rate_45deg_48k", 48000,
     [] { return sameIn(2, sine(48000, 12000, gain(-3), 10, juce::MathConstants<double>::pi / 4)); }},
    {"steps_36_23_36_48k", 48000, [] { return sameIn(2, steps(48000, {{-36, 10}, {-23, 20}, {-36, 10}})); }},
    {"range_20_30_48k", 48000, [] { return sameIn(2, steps(48000, {{-20, 20}, {-30, 20}})); }},
    {"range_20_15_20_88k2", 88200, [] { return sameIn(2, steps(88200, {{-20, 10}, {-15, 10}, {-20, 10}})); }},
    {"noise_48k", 48000, [] { return Channels{noise(48000, 30, -20, 1), noise(48000, 30, -22, 2)}; }},
    {"noise_32k", 32000, [] { return Channels{noise(32000, 20, -18, 3), noise(32000, 20, -18, 4)}; }},
    {"noise_192k", 192000, [] { return Channels{noise(192000, 10, -16, 5)}; }},
    {"surround_5_1_silent_lfe_48k", 48000,
     [] {
         return Channels{noise(48000, 20, -24, 6), noise(48000, 20, -24, 7), sine(48000, 1000, gain(-20), 20),
                         silence(48000, 20), noise(48000, 20, -28, 8), noise(48000, 20, -28, 9)};
     }},
    // The same pink noise in every channel, the LFE too: BS.1770 leaves the LFE out.
    {"surround_5_1_pink_everywhere_48k", 48000, [] { return sameIn(6, pinkNoise(48000, 20, -20, 10)); }},
    {"surround_7_1_pink_everywhere_44k1", 44100, [] { return sameIn(8, pinkNoise(44100, 15, -20, 11)); }},
    {"surround_5_1_quiet_programme_loud_lfe_48k", 48000,
     [] { return surround(6, pinkNoise(48000, 15, -40, 12), noise(48000, 15, -16, 13)); }},
};

class AgainstLibebur128 : public AnalysisTest, public ::testing::WithParamInterface<Signal>
{
};
} // namespace

TEST_P(AgainstLibebur128, IntegratedLoudnessRangeAndTruePeakAgree)
{
    const auto& signal = GetParam();
    const auto file = audioFile(juce::String(signal.name) + ".wav");
    writeWav(file, signal.rate, signal.make(), 24);
    const auto reference = measureWithEbur128(file);

    Rig rig;
    const auto analysed = rig.analyse(file);
    ASSERT_TRUE(analysed->isFinished());
    const auto& r = analysed->results;
    EXPECT_NEAR(r.integratedLoudness, reference.integrated, 0.1);
    EXPECT_NEAR(r.loudnessRange, reference.range, 1.0);
    // The analysis log's row, which holds one decimal.
    const auto rows = logRows();
    ASSERT_EQ(rows.size(), 1);
    const auto fields = csvFields(rows[0]);
    EXPECT_NEAR(fields[8].getDoubleValue(), reference.integrated, 0.1 + 0.05); // BS.1770 Integrated Loudness
    EXPECT_NEAR(fields[9].getDoubleValue(), reference.range, 1.0 + 0.05);      // LRA
    EXPECT_LE(r.highestPeak, reference.truePeakDb + 0.2);
    EXPECT_GE(r.highestPeak, reference.truePeakDb - 0.4);
}

INSTANTIATE_TEST_SUITE_P(Signals, AgainstLibebur128, ::testing::ValuesIn(signals),
                         [](const auto& info) { return std::string(info.param.name); });

namespace
{
class LfeAlone : public AnalysisTest
{
};
} // namespace

// Noise in the LFE alone has no BS.1770 loudness: libebur128 finds none, and the analysis logs
// the file exactly as it logs a silent one (no integrated loudness, no loudness range).
TEST_F(LfeAlone, HasNoIntegratedLoudnessAndIsLoggedAsSilence)
{
    struct Case
    {
        const char* name;
        int numChannels;
        std::vector<float> lfe;
    };
    const Case cases[] = {
        {"lfe_noise_5_1.wav", 6, noise(48000, 6, -16, 14)},
        {"silent_5_1.wav", 6, silence(48000, 6)},
        {"lfe_noise_7_1.wav", 8, noise(48000, 6, -16, 15)},
        {"silent_7_1.wav", 8, silence(48000, 6)},
    };
    Rig rig;
    std::map<juce::String, juce::StringArray> rows;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = audioFile(c.name);
        writeWav(file, 48000, surround(c.numChannels, silence(48000, 6), c.lfe), 24);
        EXPECT_EQ(measureWithEbur128(file).integrated, -HUGE_VAL);

        const auto analysed = rig.analyse(file);
        ASSERT_TRUE(analysed->isFinished());
        EXPECT_EQ(analysed->results.integratedLoudness, -FLT_MAX);
        EXPECT_EQ(analysed->results.loudnessRange, 0.0f);
        EXPECT_EQ(analysed->results.blocksOverLoudnessAlarm, 0);
    }
    for (const auto& row : logRows())
    {
        const auto fields = csvFields(row);
        rows[juce::File(fields[0]).getFileName()] = fields;
    }
    ASSERT_EQ(rows.size(), std::size(cases));
    for (const auto* channels : {"5_1", "7_1"})
    {
        SCOPED_TRACE(channels);
        const auto& lfe = rows[juce::String("lfe_noise_") + channels + ".wav"];
        const auto& silent = rows[juce::String("silent_") + channels + ".wav"];
        EXPECT_EQ(lfe[8], "-3e+38"); // BS.1770 Integrated Loudness
        for (int column = 6; column <= 11; ++column) // reference level to peak level alarm
            EXPECT_EQ(lfe[column], silent[column]) << column;
    }
}

namespace
{
class OggSurround : public AnalysisTest
{
};
} // namespace

// Ogg Vorbis stores 5.1 and 7.1 in an order of its own (the LFE last). Read in WAVE's order the
// file measures as the WAV it was made from: its LFE left out, both surrounds weighted.
TEST_F(OggSurround, MeasuresAsTheWavItWasMadeFrom)
{
    struct Case
    {
        const char* name;
        int numChannels;
        std::function<Channels()> make;
    };
    const Case cases[] = {
        {"pink_5_1", 6, [] { return sameIn(6, pinkNoise(48000, 10, -20, 16)); }},
        {"lfe_noise_5_1", 6, [] { return surround(6, silence(48000, 6), noise(48000, 6, -16, 17)); }},
        {"lfe_noise_7_1", 8, [] { return surround(8, silence(48000, 6), noise(48000, 6, -16, 18)); }},
    };
    Rig rig;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto wav = audioFile(juce::String(c.name) + ".wav");
        writeWav(wav, 48000, c.make(), 24);
        const auto reference = measureWithEbur128(wav);
        const auto ogg = audioFile(juce::String(c.name) + ".ogg");
        fixtures::ffmpeg({"-i", wav.getFullPathName().toStdString(), "-c:a", "libvorbis", "-q:a", "6",
                          ogg.getFullPathName().toStdString()});

        const auto analysed = rig.analyse(ogg);
        ASSERT_TRUE(analysed->isFinished());
        const auto fields = csvFields(logRows()[logRows().size() - 1]);
        ASSERT_EQ(fields[0], ogg.getFullPathName());
        if (std::isinf(reference.integrated))
        {
            // Noise in the LFE alone: no BS.1770 loudness, logged as for silence.
            EXPECT_EQ(analysed->results.integratedLoudness, -FLT_MAX);
            EXPECT_EQ(fields[8], "-3e+38");
            continue;
        }
        // The WAV within what the lossy codec changes; the file's own audio, as ffmpeg decodes
        // it into WAVE's order, as closely as any WAV.
        const auto decoded = audioFile(juce::String(c.name) + " decoded.wav");
        fixtures::ffmpeg({"-i", ogg.getFullPathName().toStdString(), "-c:a", "pcm_f32le",
                          decoded.getFullPathName().toStdString()});
        EXPECT_NEAR(analysed->results.integratedLoudness, reference.integrated, 0.3);
        EXPECT_NEAR(analysed->results.integratedLoudness, measureWithEbur128(decoded).integrated, 0.1);
        EXPECT_NEAR(fields[8].getDoubleValue(), reference.integrated, 0.3 + 0.05);
    }
}

// ---------------------------------------------------------------------------------------------
// Ogg Vorbis to its last sample, whatever encoder made it. A Vorbis packet's length depends on
// its block size and the one before it, and gated noise switches between short and long blocks
// all the time; a loud ending makes a lost end show in the loudness as well as the length.

namespace
{
/** Quiet pink noise in bursts (120 ms of every 370 ms, the rest 26 dB down), far below the
    gate, then a tone that swells from -14 to -4 dBFS: the loudness is the tone's, and the
    louder the further it goes. */
std::vector<float> burstsThenTone(double rate, double noiseSeconds, double toneSeconds, unsigned seed)
{
    auto x = pinkNoise(rate, noiseSeconds, -40, seed);
    for (size_t i = 0; i < x.size(); ++i)
        if (std::fmod(static_cast<double>(i) / rate, 0.37) >= 0.12)
            x[i] *= 0.05f;
    auto tone = sine(rate, 997, 1.0, toneSeconds);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] *= static_cast<float>(gain(-14.0 + 10.0 * static_cast<double>(i) / static_cast<double>(tone.size())));
    return joined(x, tone);
}

enum class Encoder
{
    sox,
    ffmpeg
};

void encodeVorbis(Encoder encoder, const juce::File& wav, const juce::File& ogg)
{
    const auto in = wav.getFullPathName().toStdString(), out = ogg.getFullPathName().toStdString();
    if (encoder == Encoder::sox)
        ASSERT_TRUE(fixtures::runTool({"sox", in, "-C", "6", out})) << out;
    else
        fixtures::ffmpeg({"-i", in, "-c:a", "libvorbis", "-q:a", "6", out});
}

/** Decodes the file with ffmpeg to a 32-bit float WAV; returns the frames decoded. */
juce::int64 decodeWithFfmpeg(const juce::File& ogg, const juce::File& wav)
{
    fixtures::ffmpeg({"-i", ogg.getFullPathName().toStdString(), "-c:a", "pcm_f32le",
                      wav.getFullPathName().toStdString()});
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(wav.createInputStream().release(), true));
    return reader != nullptr ? reader->lengthInSamples : -1;
}

/** The frames that the analysis cuts the file's reader to. */
juce::int64 framesTheAnalysisReads(Rig& rig, const juce::File& file)
{
    std::unique_ptr<juce::AudioFormatReader> reader(rig.processor.getFormats().createReaderFor(file));
    if (reader == nullptr)
        return -2;
    return readerchecks::framesPresent(file, *reader, rig.processor.getFormats(), {});
}

int chunksOf(juce::int64 frames, double rate)
{
    const auto chunk = juce::roundToInt(rate / 100.0);
    return static_cast<int>((frames + chunk - 1) / chunk);
}

class OggToItsEnd : public AnalysisTest
{
};
} // namespace

TEST_F(OggToItsEnd, EveryEncoderChannelCountAndRateIsMeasuredToItsLastSample)
{
    struct Case
    {
        const char* name;
        Encoder encoder;
        int numChannels;
        double rate;
    };
    const Case cases[] = {
        {"sox_mono_44k1", Encoder::sox, 1, 44100},       {"ffmpeg_stereo_44k1", Encoder::ffmpeg, 2, 44100},
        {"sox_stereo_48k", Encoder::sox, 2, 48000},      {"ffmpeg_5_1_48k", Encoder::ffmpeg, 6, 48000},
        {"sox_5_1_44k1", Encoder::sox, 6, 44100},        {"ffmpeg_7_1_44k1", Encoder::ffmpeg, 8, 44100},
    };
    Rig rig;
    unsigned seed = 40;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto wav = audioFile(juce::String(c.name) + ".wav");
        writeWav(wav, c.rate, sameIn(c.numChannels, burstsThenTone(c.rate, 10, 2, ++seed)), 24);
        const auto ogg = audioFile(juce::String(c.name) + ".ogg");
        encodeVorbis(c.encoder, wav, ogg);
        const auto decoded = audioFile(juce::String(c.name) + " decoded.wav");
        const auto frames = decodeWithFfmpeg(ogg, decoded);
        ASSERT_EQ(frames, static_cast<juce::int64>(12 * c.rate)); // the encoders keep the length

        EXPECT_EQ(framesTheAnalysisReads(rig, ogg), frames);
        const auto analysed = rig.analyse(ogg);
        ASSERT_TRUE(analysed->isFinished()) << analysed->getRefusal();
        const auto& r = analysed->results;
        EXPECT_EQ(r.blocks.size(), chunksOf(frames, c.rate));
        EXPECT_NEAR(r.integratedLoudness, measureWithEbur128(decoded).integrated, 0.1);
        // The range as this meter reads it from the same samples: over so short a file its
        // upper percentile falls on the step to the tone, where libebur128 interpolates its
        // histogram otherwise (the WAV tests allow 1 LU for that).
        const auto fromDecoded = rig.analyse(decoded);
        ASSERT_TRUE(fromDecoded->isFinished());
        EXPECT_NEAR(r.integratedLoudness, fromDecoded->results.integratedLoudness, 0.05);
        EXPECT_NEAR(r.loudnessRange, fromDecoded->results.loudnessRange, 0.1);
    }
}

// A file cut short, in the middle of a page, is measured as far as its audio goes: to the
// last frame that ffmpeg decodes from it, not to the length its first pages promise.
TEST_F(OggToItsEnd, ACutFileReadsOnlyWhatItHolds)
{
    const auto wav = audioFile("whole.wav");
    writeWav(wav, 44100, sameIn(2, burstsThenTone(44100, 10, 2, 60)), 24);
    const auto whole = audioFile("whole.ogg");
    encodeVorbis(Encoder::sox, wav, whole);
    const auto cut = audioFile("cut.ogg");
    fixtures::copyPrefix(whole.getFullPathName().toStdString(), cut.getFullPathName().toStdString(),
                         static_cast<std::uint64_t>(whole.getSize() * 6 / 10));
    const auto frames = decodeWithFfmpeg(cut, audioFile("cut decoded.wav"));
    ASSERT_GT(frames, 44100 * 5);
    ASSERT_LT(frames, 44100 * 12);

    Rig rig;
    EXPECT_EQ(framesTheAnalysisReads(rig, cut), frames);
    const auto analysed = rig.analyse(cut);
    ASSERT_TRUE(analysed->isFinished()) << analysed->getRefusal();
    EXPECT_EQ(analysed->results.blocks.size(), chunksOf(frames, 44100));
    EXPECT_NEAR(analysed->results.integratedLoudness, measureWithEbur128(audioFile("cut decoded.wav")).integrated, 0.1);
}

namespace
{
/** A link of headers alone, as a stream recorder leaves one when a source connects and drops
    at once: the three headers of a stereo 48 kHz Vorbis stream, then its end page, which holds
    one empty packet and no audio. */
juce::MemoryBlock headersAlone()
{
    vorbis_info info;
    vorbis_info_init(&info);
    vorbis_encode_init_vbr(&info, 2, 48000, 0.4f);
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 0x6b657374);
    ogg_packet headers[3];
    vorbis_analysis_headerout(&dsp, &comment, &headers[0], &headers[1], &headers[2]);
    for (auto& header : headers)
        ogg_stream_packetin(&stream, &header);

    juce::MemoryOutputStream out;
    const auto flush = [&] {
        ogg_page page;
        while (ogg_stream_flush(&stream, &page) != 0)
        {
            out.write(page.header, static_cast<size_t>(page.header_len));
            out.write(page.body, static_cast<size_t>(page.body_len));
        }
    };
    flush(); // the headers end a page of their own, as Vorbis in Ogg requires
    unsigned char nothing = 0;
    ogg_packet end{};
    end.packet = &nothing;
    end.e_o_s = 1;
    end.granulepos = 0;
    end.packetno = 3;
    ogg_stream_packetin(&stream, &end);
    flush();

    ogg_stream_clear(&stream);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out.getMemoryBlock();
}

juce::MemoryBlock bytesOf(const juce::File& file)
{
    juce::MemoryBlock bytes;
    EXPECT_TRUE(file.loadFileAsData(bytes)) << file.getFullPathName();
    return bytes;
}

/** The Ogg pages of the bytes, in order, each as its own bytes. */
std::vector<juce::MemoryBlock> oggPages(const juce::MemoryBlock& bytes)
{
    const auto* b = static_cast<const juce::uint8*>(bytes.getData());
    std::vector<juce::MemoryBlock> pages;
    size_t at = 0;
    while (at + 27 <= bytes.getSize() && std::memcmp(b + at, "OggS", 4) == 0)
    {
        const size_t segments = b[at + 26];
        size_t size = 27 + segments;
        for (size_t i = 0; i < segments; ++i)
            size += b[at + 27 + i];
        pages.emplace_back(b + at, juce::jmin(size, bytes.getSize() - at));
        at += size;
    }
    EXPECT_EQ(at, bytes.getSize()); // every byte was in a page
    return pages;
}

/** The frames up to the last one that is not silent, as the program's own reader delivers
    the file. */
juce::int64 framesOfAudioDelivered(Rig& rig, const juce::File& file)
{
    std::unique_ptr<juce::AudioFormatReader> reader(rig.processor.getFormats().createReaderFor(file));
    if (reader == nullptr)
        return -1;
    juce::AudioBuffer<float> buffer(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, true);
    for (int i = buffer.getNumSamples(); --i >= 0;)
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            if (buffer.getSample(c, i) != 0.0f)
                return i + 1;
    return 0;
}
} // namespace

// A chained file (one stream after another, as a stream recorder writes them) with a link of
// headers alone between a tone and louder noise: that link adds nothing, and the noise after it
// is measured. FFmpeg's decoding of the whole chain starts each later link with 128 frames of
// near silence, what its decoder makes of a first block that has nothing to overlap; the
// decoder that reads the file here (libvorbisfile), like FFmpeg on each link alone, drops that
// block as Vorbis asks, so the frames are those of the links decoded one by one.
TEST_F(OggToItsEnd, AChainWithALinkOfHeadersAloneIsMeasuredToItsLastLink)
{
    const auto toneWav = audioFile("tone.wav"), noiseWav = audioFile("noise.wav");
    writeWav(toneWav, 48000, sameIn(2, sine(48000, 997, gain(-20), 3.0)), 24);
    writeWav(noiseWav, 48000, sameIn(2, noise(48000, 5.0, -18, 70)), 24);
    const auto tone = audioFile("tone.ogg"), noisy = audioFile("noise.ogg");
    encodeVorbis(Encoder::ffmpeg, toneWav, tone);
    encodeVorbis(Encoder::ffmpeg, noiseWav, noisy);
    const auto linkFrames = decodeWithFfmpeg(tone, audioFile("tone decoded.wav"))
                            + decodeWithFfmpeg(noisy, audioFile("noise decoded.wav"));
    ASSERT_EQ(linkFrames, 8 * 48000);

    struct Case
    {
        const char* name;
        std::function<juce::MemoryBlock()> make;
    };
    const Case cases[] = {
        {"headers_and_an_end_page", headersAlone},
        // libvorbis ends a stream that never had a sample with one packet that decodes to nothing.
        {"libvorbis_ending_an_empty_stream",
         [this] {
             const auto wav = audioFile("empty.wav"), ogg = audioFile("empty.ogg");
             writeWav(wav, 48000, sameIn(2, {}));
             encodeVorbis(Encoder::sox, wav, ogg);
             return bytesOf(ogg);
         }},
    };
    Rig rig;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::MemoryBlock bytes = bytesOf(tone);
        for (const auto& link : {c.make(), bytesOf(noisy)})
            bytes.append(link.getData(), link.getSize());
        const auto chain = audioFile(juce::String(c.name) + ".ogg");
        ASSERT_TRUE(chain.replaceWithData(bytes.getData(), bytes.getSize()));
        const auto decoded = audioFile(juce::String(c.name) + " decoded.wav");
        EXPECT_NEAR(decodeWithFfmpeg(chain, decoded), linkFrames, 256);

        EXPECT_EQ(framesTheAnalysisReads(rig, chain), linkFrames);
        const auto analysed = rig.analyse(chain);
        ASSERT_TRUE(analysed->isFinished()) << analysed->getRefusal();
        EXPECT_EQ(analysed->results.blocks.size(), chunksOf(linkFrames, 48000));
        EXPECT_NEAR(analysed->results.integratedLoudness, measureWithEbur128(decoded).integrated, 0.1);
    }
}

// Pages lost from the middle of a file (a bad sector, pages dropped on their way): the decoder
// goes on after the gap, where the next granule position places the audio, to the last one;
// the file is measured as far as that. Where no granule follows the gap but the last page's,
// which only trims the end, or where the next one places the audio further on than the lost
// pages can have held, the packets left are the audio, as FFmpeg decodes them.
TEST_F(OggToItsEnd, AFileWithPagesLostFromItsMiddleIsMeasuredAsFarAsItsDecoderDeliversAudio)
{
    const auto wav = audioFile("noise.wav");
    writeWav(wav, 48000, sameIn(2, noise(48000, 5.0, -18, 71)), 24);
    const auto whole = audioFile("whole.ogg");
    encodeVorbis(Encoder::ffmpeg, wav, whole);
    // FFmpeg's muxer ends a page every second: the headers, then the five seconds of audio.
    const auto pages = oggPages(bytesOf(whole));
    ASSERT_EQ(pages.size(), 7u);

    struct Case
    {
        const char* name;
        std::vector<size_t> lost;
        juce::uint64 granulesAfterMovedBy; // a writer that restarted its count
        bool placedByGranule;
    };
    const juce::uint64 day = juce::uint64{48000} * 86400;
    const Case cases[] = {
        {"one_page", {4}, 0, true},
        {"two_pages", {3, 4}, 0, true},
        {"the_page_before_the_last", {5}, 0, false},
        {"one_page_and_the_granules_after_it_a_day_on", {4}, day, false},
    };
    Rig rig;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::MemoryBlock bytes;
        for (size_t i = 0; i < pages.size(); ++i)
        {
            if (std::find(c.lost.begin(), c.lost.end(), i) != c.lost.end())
                continue;
            auto page = pages[i];
            auto* p = static_cast<juce::uint8*>(page.getData());
            if (c.granulesAfterMovedBy != 0 && i > c.lost.back())
                setOggGranule(p, page.getSize(), juce::ByteOrder::littleEndianInt64(p + 6) + c.granulesAfterMovedBy);
            bytes.append(page.getData(), page.getSize());
        }
        const auto file = audioFile(juce::String(c.name) + ".ogg");
        ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));

        juce::int64 frames = 0;
        if (c.placedByGranule)
        {
            frames = framesOfAudioDelivered(rig, file);
            ASSERT_EQ(frames, 5 * 48000); // the audio after the gap in its place, to the end
        }
        else
        {
            frames = decodeWithFfmpeg(file, audioFile(juce::String(c.name) + " decoded.wav"));
            ASSERT_LT(frames, 5 * 48000);
        }
        EXPECT_EQ(framesTheAnalysisReads(rig, file), frames);
        const auto analysed = rig.analyse(file);
        ASSERT_TRUE(analysed->isFinished()) << analysed->getRefusal();
        EXPECT_EQ(analysed->results.blocks.size(), chunksOf(frames, 48000));
    }
}

// ---------------------------------------------------------------------------------------------
// The end of a file that stops dead: a test tone, a loop, a stem or an advert cut hard. Nothing
// follows its last sample; silence fed to the oversampler after it would be a step that its
// filter rings at, before the end too, and read as a peak in the file.

namespace
{
/** A tone of `frames` samples that starts with a fade of 10 ms (its start is not what is
    measured here) and stops dead. */
std::vector<float> cutTone(double rate, double frequency, double levelDb, long frames, double phase = 0.0)
{
    auto x = sine(rate, frequency, gain(levelDb), static_cast<double>(frames) / rate, phase);
    const auto fade = std::min(x.size(), static_cast<size_t>(rate / 100));
    for (size_t i = 0; i < fade; ++i)
        x[i] *= static_cast<float>(0.5 - 0.5 * std::cos(juce::MathConstants<double>::pi * static_cast<double>(i) / static_cast<double>(fade)));
    return x;
}

/** Low-pass noise that ends on its loudest sample, at levelDb. */
std::vector<float> noiseEndingOnItsLoudest(double rate, double levelDb, unsigned seed)
{
    auto x = noise(rate, 0.5, -12.0, seed);
    size_t loudest = x.size() / 2;
    for (size_t i = loudest; i < x.size(); ++i)
        if (std::fabs(x[i]) > std::fabs(x[loudest]))
            loudest = i;
    x.resize(loudest + 1);
    const float scale = static_cast<float>(gain(levelDb)) / std::fabs(x[loudest]);
    for (auto& v : x)
        v *= scale;
    return x;
}

/** Silence, then an fs/4 tone at 45° for its last `frames` samples: its crests lie between
    the samples, 3 dB above them. */
std::vector<float> burstAtTheEnd(double rate, int frames, double amplitude)
{
    auto x = silence(rate, 0.25);
    for (int i = 0; i < frames; ++i)
        x[x.size() - static_cast<size_t>(frames - i)] =
            static_cast<float>(amplitude * std::sin(juce::MathConstants<double>::halfPi * i + juce::MathConstants<double>::pi / 4));
    return x;
}

struct Ending
{
    const char* name;
    double rate;
    std::function<Channels()> make;
    bool oversExpected;

    friend void PrintTo(const Ending& ending, std::ostream* os) { *os << ending.name; }
};

const Ending endings[] = {
    {"tone_cut_44k1_mono", 44100, [] { return Channels{cutTone(44100, 997, -0.5, 22062)}; }, false},
    {"tone_cut_32k", 32000, [] { return sameIn(2, cutTone(32000, 997, -0.5, 16009)); }, false},
    {"tone_cut_96k_part_chunk_8_channels", 96000, [] { return sameIn(8, cutTone(96000, 997, -0.5, 48025)); }, false},
    {"tone_cut_19k5_48k", 48000, [] { return sameIn(2, cutTone(48000, 19500, -0.5, 24007, 0.4)); }, false},
    {"tone_cut_shorter_than_the_oversampler_holds_96k", 96000,
     [] { return sameIn(2, cutTone(96000, 997, -0.5, 2911)); }, false},
    {"noise_ending_on_its_loudest_48k", 48000, [] { return sameIn(2, noiseEndingOnItsLoudest(48000, -0.5, 21)); }, false},
    {"noise_ending_on_its_loudest_96k", 96000, [] { return Channels{noiseEndingOnItsLoudest(96000, -0.5, 22)}; }, false},
    // A real peak in the last 2 ms still counts.
    {"burst_over_0dBFS_at_the_end_48k", 48000, [] { return sameIn(2, burstAtTheEnd(48000, 96, 1.2)); }, true},
    {"click_as_the_last_sample_48k", 48000,
     [] {
         auto x = silence(48000, 0.25);
         x.back() = 1.0f;
         return sameIn(2, x);
     },
     false},
};

class EndOfAFile : public AnalysisTest, public ::testing::WithParamInterface<Ending>
{
};
} // namespace

// Within 0.2 dB of libebur128's true peak, and no peak over 0 dBFS where it reads below 0 dBFS.
TEST_P(EndOfAFile, ReadsTheTruePeakOfItsOwnSamples)
{
    const auto& ending = GetParam();
    const auto file = audioFile(juce::String(ending.name) + ".wav");
    writeWav(file, ending.rate, ending.make(), 24);
    const double reference = measureWithEbur128(file).truePeakDb;

    Rig rig;
    const auto analysed = rig.analyse(file);
    ASSERT_TRUE(analysed->isFinished());
    const auto& r = analysed->results;
    EXPECT_NEAR(r.highestPeak, reference, 0.2);
    if (ending.oversExpected)
        EXPECT_GT(r.peaksOver0dBFS, 0);
    else
        EXPECT_EQ(r.peaksOver0dBFS, 0);
    EXPECT_EQ(ending.oversExpected, reference > 0.0);
}

INSTANTIATE_TEST_SUITE_P(Endings, EndOfAFile, ::testing::ValuesIn(endings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EndOfAFile, SilenceReadsNoPeak)
{
    const auto file = audioFile("silence.wav");
    writeWav(file, 48000, sameIn(2, silence(48000, 0.3)), 24);
    Rig rig;
    const auto analysed = rig.analyse(file);
    ASSERT_TRUE(analysed->isFinished());
    EXPECT_LT(analysed->results.highestPeak, -150.0f);
    EXPECT_EQ(analysed->results.peaksOver0dBFS, 0);
}

// The files of the user's report, shortened: the analysis log that `kestal-bench analyse`
// writes and the true peak of `kestal-bench loudness` read what libebur128 reads, and a file
// delivered at -0.5 dBFS has no peak over 0 dBFS.
TEST_F(EndOfAFile, ReportedFilesReadAsLibebur128InTheLogAndTheBench)
{
    struct Case
    {
        const char* name;
        double rate;
        long frames;
        double levelDb;
    };
    // At 48 kHz the tone stops near its crest, in the middle of a chunk. At 96 and 192 kHz it
    // stops at a zero crossing, but the converter's filters still hold its last 0.7 ms, which
    // ends near a crest.
    const Case cases[] = {
        {"report_48k_minus0_5.wav", 48000, 24012, -0.5},
        {"report_96k_minus0_5.wav", 96000, 48000, -0.5},
        {"report_96k_minus23.wav", 96000, 48000, -23.0},
        {"report_192k_minus23.wav", 192000, 96000, -23.0},
    };
    const auto bench = [](const juce::StringArray& arguments) {
        juce::ChildProcess process;
        juce::StringArray command(KESTAL_BENCH_PATH);
        command.addArray(arguments);
        if (!process.start(command, juce::ChildProcess::wantStdOut))
            return juce::String();
        const auto output = process.readAllProcessOutput();
        return process.waitForProcessToFinish(60000) && process.getExitCode() == 0 ? output : juce::String();
    };

    juce::StringArray paths;
    std::map<juce::String, double> reference;
    for (const auto& c : cases)
    {
        const auto file = audioFile(c.name);
        writeWav(file, c.rate, sameIn(2, cutTone(c.rate, 997, c.levelDb, c.frames)), 24);
        paths.add(file.getFullPathName());
        reference[file.getFullPathName()] = measureWithEbur128(file).truePeakDb;
        EXPECT_NEAR(reference[file.getFullPathName()], c.levelDb, 0.05) << c.name;
    }
    juce::StringArray analyse("analyse");
    analyse.addArray(paths);
    ASSERT_TRUE(bench(analyse).isNotEmpty());
    const auto rows = logRows();
    ASSERT_EQ(rows.size(), std::size(cases));
    for (const auto& row : rows)
    {
        const auto fields = csvFields(row);
        SCOPED_TRACE(fields[0]);
        ASSERT_EQ(reference.count(fields[0]), 1u);
        EXPECT_NEAR(fields[12].getDoubleValue(), reference[fields[0]], 0.2 + 0.05); // Maximum True Peak, one decimal
        EXPECT_EQ(fields[13], "0");                                                  // True Peaks Over 0 dBFS
    }
    for (const auto& path : {paths[0], paths[2], paths[3]}) // one file at each rate
    {
        SCOPED_TRACE(path);
        const auto line = bench({"loudness", path});
        const auto key = juce::String("\"true_peak_max\": ");
        ASSERT_TRUE(line.contains(key)) << line;
        EXPECT_NEAR(line.fromFirstOccurrenceOf(key, false, false).getDoubleValue(), reference[path], 0.2);
    }
}

// ---------------------------------------------------------------------------------------------
// Content above 24 kHz, and content up to the file's own Nyquist frequency: high-rate masters
// from DSD sources and noise-shaped converters, tones near 20 kHz at 44.1 kHz, a lone click.
// A conversion to 48 kHz would remove it, and the true peak would read below the file's own
// samples: it is measured on the file's samples at the file's rate.

namespace
{
/** The highest |sample| of the file's channels, in dBFS. */
double samplePeakDb(const Channels& channels)
{
    float highest = 0.0f;
    for (const auto& channel : channels)
        for (float x : channel)
            highest = std::max(highest, std::fabs(x));
    return 20.0 * std::log10(static_cast<double>(highest));
}

/** A loud 1 kHz tone with noise shaped into 28 to 45 kHz on top, as a noise-shaping converter
    leaves it in a 96 kHz master: its samples go over full scale. */
std::vector<float> noiseShapedMaster(unsigned seed)
{
    constexpr double rate = 96000.0;
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * juce::MathConstants<double>::pi);
    std::vector<std::pair<double, double>> partials; // frequency, phase
    for (double f = 28000.0; f <= 45000.0; f += 250.0)
        partials.emplace_back(f, phase(random));
    std::vector<float> x(static_cast<size_t>(rate * 2.0));
    for (size_t n = 0; n < x.size(); ++n)
    {
        const double t = static_cast<double>(n) / rate;
        double shaped = 0.0;
        for (const auto& [f, p] : partials)
            shaped += std::sin(2.0 * juce::MathConstants<double>::pi * f * t + p);
        x[n] = static_cast<float>(0.85 * std::sin(2.0 * juce::MathConstants<double>::pi * 1000.0 * t) + 0.025 * shaped);
    }
    return x;
}

struct HighContent
{
    const char* name;
    double rate;
    std::function<Channels()> make;

    friend void PrintTo(const HighContent& c, std::ostream* os) { *os << c.name; }
};

const HighContent highContent[] = {
    {"sine_21k_44k1", 44100, [] { return sameIn(2, sine(44100, 21000, gain(-6), 3)); }},
    {"sine_21k_88k2", 88200, [] { return sameIn(2, sine(88200, 21000, gain(-6), 3)); }},
    {"sine_26k_96k", 96000, [] { return sameIn(2, sine(96000, 26000, gain(-6), 3)); }},
    {"sine_30k_192k", 192000, [] { return sameIn(2, sine(192000, 30000, gain(-6), 3)); }},
    {"noise_shaped_master_96k", 96000, [] { return sameIn(2, noiseShapedMaster(23)); }},
    {"three_samples_48k", 48000,
     [] {
         auto x = silence(48000, 0.5);
         x[x.size() / 2] = 0.9f;
         return sameIn(2, x);
     }},
    {"sine_10k_22k05", 22050, [] { return sameIn(2, sine(22050, 10000, gain(-1), 3, 0.3)); }},
};

class HighFrequencyContent : public AnalysisTest, public ::testing::WithParamInterface<HighContent>
{
};
} // namespace

// Within 0.3 dB of libebur128's true peak at the file's rate, never below the sample peak, and
// the peaks over 0 dBFS counted where the true peak lies above it; the log's row and
// `kestal-bench loudness` read the same.
TEST_P(HighFrequencyContent, ReadsTheTruePeakAtTheFilesOwnRate)
{
    const auto& c = GetParam();
    const auto channels = c.make();
    const auto file = audioFile(juce::String(c.name) + ".wav");
    writeWav(file, c.rate, channels, 32);
    const double reference = measureWithEbur128(file).truePeakDb;
    const double samplePeak = samplePeakDb(channels);

    Rig rig;
    const auto analysed = rig.analyse(file);
    ASSERT_TRUE(analysed->isFinished());
    const auto& r = analysed->results;
    EXPECT_NEAR(r.highestPeak, reference, 0.3);
    EXPECT_GE(r.highestPeak, samplePeak - 1e-4);
    if (reference > 0.05)
    {
        EXPECT_GT(r.peaksOver0dBFS, 0);
    }
    else if (reference < -0.05)
    {
        EXPECT_EQ(r.peaksOver0dBFS, 0);
    }
    const auto fields = csvFields(logRows()[0]);
    EXPECT_NEAR(fields[12].getDoubleValue(), r.highestPeak, 0.05 + 1e-6); // Maximum True Peak, one decimal

    if (c.rate == 22050.0)
        return; // kestal-bench loudness takes the converter's rates only
    juce::ChildProcess bench;
    ASSERT_TRUE(bench.start(juce::StringArray{KESTAL_BENCH_PATH, "loudness", file.getFullPathName()}, juce::ChildProcess::wantStdOut));
    const auto line = bench.readAllProcessOutput();
    const auto key = juce::String("\"true_peak_max\": ");
    ASSERT_TRUE(line.contains(key)) << line;
    EXPECT_NEAR(line.fromFirstOccurrenceOf(key, false, false).getDoubleValue(), r.highestPeak, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Files, HighFrequencyContent, ::testing::ValuesIn(highContent),
                         [](const auto& info) { return std::string(info.param.name); });
