// What a file promises of its own length, against what a copy of it holds. A copy into the
// watched folder that has paused is taken only whole: a file that holds less than its writer
// promised (its header's length, an MP3's Xing or VBRI frame, an Ogg stream's end page) waits
// for the rest, and one whose writer promised nothing (an MP3 without such a frame, a WAV or AIFF
// written to a pipe, whose header holds a placeholder for the length it did not know) is
// measured at once. Every file is made here by the real writers, ffmpeg (with LAME for MP3),
// lame, sox and this kit's WAV writer, from one 6 s tone; a cut copy is a whole file's first half.

#include "AnalysisTestKit.h"

#include "analysis/readers/ReaderChecks.h"

using namespace analysistest;

namespace
{
using Bytes = juce::MemoryBlock;
constexpr double rate = 48000.0;
constexpr double toneSeconds = 6.0;

Bytes bytesOf(const std::vector<char>& bytes) { return Bytes(bytes.data(), bytes.size()); }

Bytes firstHalf(const Bytes& bytes) { return Bytes(bytes.getData(), bytes.getSize() / 2); }

juce::uint32 bigEndian32(const juce::uint8* b)
{
    return (juce::uint32{b[0]} << 24) | (juce::uint32{b[1]} << 16) | (juce::uint32{b[2]} << 8) | juce::uint32{b[3]};
}

void putBigEndian32(juce::uint8* b, juce::uint32 value)
{
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<juce::uint8>(value >> (8 * (3 - i)));
}

class LengthPromise : public AnalysisTest
{
protected:
    /** A 1 kHz sine of peak 0.5 (−6 dBFS) in both channels, 6 s of 24-bit at 48 kHz: what
        every case is made from. */
    std::string tone()
    {
        const auto file = home.getFolder().getChildFile("tone.wav");
        if (!file.existsAsFile())
            writeWav(file, rate, sameIn(2, sine(rate, 1000, 0.5, toneSeconds)), 24);
        return file.getFullPathName().toStdString();
    }

    /** What ffmpeg writes from the tone to a file of this name, with these output arguments. */
    Bytes ffmpegFile(std::vector<std::string> arguments, const char* name)
    {
        const auto out = home.getFolder().getChildFile(name);
        arguments.insert(arguments.begin(), {"-i", tone()});
        arguments.push_back(out.getFullPathName().toStdString());
        fixtures::ffmpeg(arguments);
        return load(out);
    }

    /** What ffmpeg writes from the tone to a pipe, with these output arguments. */
    Bytes ffmpegPipe(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), {"ffmpeg", "-nostdin", "-v", "error", "-i", tone()});
        arguments.push_back("-");
        return bytesOf(fixtures::pipedOutput(arguments));
    }

    /** What sox writes to a pipe, with these output arguments, as it makes the tone itself.
        Its header then holds a placeholder for the length: sox knows the length only when its
        input says it and nothing on the way changes it (as from a WAV file), and then writes
        it to a pipe too. */
    static Bytes soxPipe(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), {"sox", "-n", "-r", "48000", "-c", "2"});
        for (const char* effect : {"-", "synth", "6", "sine", "1000", "vol", "0.5"})
            arguments.push_back(effect);
        return bytesOf(fixtures::pipedOutput(arguments));
    }

    Bytes soxFile(std::vector<std::string> arguments, const char* name)
    {
        const auto out = home.getFolder().getChildFile(name);
        arguments.insert(arguments.begin(), {"sox", tone()});
        arguments.push_back(out.getFullPathName().toStdString());
        EXPECT_TRUE(fixtures::runTool(arguments)) << name;
        return load(out);
    }

    /** What the lame encoder writes from the tone to a file, or to a pipe for "-". */
    Bytes lame(std::vector<std::string> arguments, const char* name)
    {
        arguments.insert(arguments.begin(), {"lame", "--quiet"});
        arguments.push_back(tone());
        if (juce::String(name) == "-")
        {
            arguments.push_back("-");
            return bytesOf(fixtures::pipedOutput(arguments));
        }
        const auto out = home.getFolder().getChildFile(name);
        arguments.push_back(out.getFullPathName().toStdString());
        EXPECT_TRUE(fixtures::runTool(arguments)) << name;
        return load(out);
    }

    /** The tone as a constant-bit-rate MP3 whose first frame is a VBRI frame, as Fraunhofer's
        encoders write it (no encoder here writes one). Made from a real first frame, FFmpeg's
        Info frame of the same file without an ID3v2 tag: its side information and tag cleared,
        then VBRI's fields 32 bytes after its header: version 1, delay, quality, the bytes of
        the stream from this frame on, the frames after it, and an empty table. */
    Bytes vbriMp3()
    {
        auto mp3 = ffmpegFile({"-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "0"}, "for-vbri.mp3");
        auto* b = static_cast<juce::uint8*>(mp3.getData());
        const size_t frameBytes = 144 * 128000 / 48000; // MPEG-1 Layer III at 128 kb/s, 48 kHz, no padding
        EXPECT_EQ(std::memcmp(b + 36, "Info", 4), 0); // a stereo MPEG-1 frame: the tag after 32 bytes of side information
        EXPECT_EQ(bigEndian32(b + 36 + 12), mp3.getSize()); // FFmpeg's byte count: every frame, its own included
        const auto frames = bigEndian32(b + 36 + 8);
        std::memset(b + 4, 0, frameBytes - 4);
        std::memcpy(b + 36, "VBRI", 4);
        const juce::uint8 fields[] = {0, 1, 0, 0, 0, 75};
        std::memcpy(b + 40, fields, sizeof fields);
        putBigEndian32(b + 46, static_cast<juce::uint32>(mp3.getSize()));
        putBigEndian32(b + 50, frames);
        return mp3;
    }

    /** FFmpeg's MP3 as it is while FFmpeg still encodes it into the file: its first frame
        says "Xing" with counts of 0, which it fills in (as "Info") at its end. Seen with
        `ffmpeg -re … -flush_packets 1 file.mp3` read while it ran; made here from the finished
        file, as that would be timing. */
    Bytes mp3WhileEncoded()
    {
        auto mp3 = ffmpegFile({"-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "0"}, "unfinished.mp3");
        auto* b = static_cast<juce::uint8*>(mp3.getData());
        EXPECT_EQ(std::memcmp(b + 36, "Info", 4), 0);
        std::memcpy(b + 36, "Xing", 4);
        putBigEndian32(b + 36 + 8, 0);
        putBigEndian32(b + 36 + 12, 0);
        return mp3;
    }

    /** Two Vorbis links one after the other, as a stream recorder chains them: a second of the
        tone, then the whole tone; the first half of the bytes ends inside the second link. */
    Bytes oggChain()
    {
        auto chain = ffmpegFile({"-t", "1", "-c:a", "libvorbis"}, "first link.ogg");
        const auto second = ffmpegFile({"-c:a", "libvorbis"}, "second link.ogg");
        chain.append(second.getData(), second.getSize());
        return chain;
    }

    static Bytes load(const juce::File& file)
    {
        Bytes bytes;
        EXPECT_TRUE(file.loadFileAsData(bytes)) << file.getFullPathName();
        return bytes;
    }

    juce::File saved(const juce::String& name, const Bytes& bytes) const
    {
        const auto file = audioFile(name);
        EXPECT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
        return file;
    }
};

/** The file as the analysis thread checks it: opened, its frames present counted, and what it
    lacks of its promise. */
struct Checked
{
    juce::int64 length = -1;  // the reader's length
    juce::int64 present = -1; // the frames present
    juce::String shortfall;
};

Checked check(juce::AudioFormatManager& formats, const juce::File& file)
{
    Checked checked;
    const auto opened = openAudioFile(formats, file);
    if (opened.reader == nullptr)
    {
        ADD_FAILURE() << "no reader for " << file.getFileName() << ": " << opened.whyNot;
        return checked;
    }
    checked.length = opened.reader->lengthInSamples;
    checked.present = readerchecks::framesPresent(opened.file, *opened.reader, formats, {});
    checked.shortfall = readerchecks::shortOfPromise(opened.file, *opened.reader, checked.present, {});
    return checked;
}
} // namespace

TEST_F(LengthPromise, ACutCopyFallsShortOfWhatItsWriterPromisedAndAWholeOneDoesNot)
{
    struct Case
    {
        const char* name; // its extension picks the reader
        std::function<Bytes()> make;
        const char* promise;      // what the shortfall of a cut copy names; null: nothing is promised
        bool placeholder = false; // the whole file's header claims far more than it holds
    };
    const Case cases[] = {
        {"kit.wav", [&] { return load(juce::File(tone())); }, "s its header promises"},
        {"ffmpeg file 16-bit.wav", [&] { return ffmpegFile({"-c:a", "pcm_s16le"}, "16.wav"); }, "s its header promises"},
        {"ffmpeg pipe 16-bit.wav", [&] { return ffmpegPipe({"-c:a", "pcm_s16le", "-f", "wav"}); }, nullptr, true},
        {"ffmpeg pipe 24-bit.wav", [&] { return ffmpegPipe({"-c:a", "pcm_s24le", "-f", "wav"}); }, nullptr, true},
        {"sox pipe 16-bit.wav", [&] { return soxPipe({"-b", "16", "-t", "wav"}); }, nullptr, true},
        {"sox pipe 24-bit.wav", [&] { return soxPipe({"-b", "24", "-t", "wav"}); }, nullptr, true},
        {"sox pipe 16-bit.aiff", [&] { return soxPipe({"-b", "16", "-t", "aiff"}); }, nullptr, true},
        {"sox pipe 24-bit.aiff", [&] { return soxPipe({"-b", "24", "-t", "aiff"}); }, nullptr, true},
        {"sox file.aiff", [&] { return soxFile({"-b", "16"}, "16.aiff"); }, "s its header promises"},
        {"ffmpeg.flac", [&] { return ffmpegFile({"-c:a", "flac"}, "tone.flac"); }, "s its header promises"},
        // FFmpeg's Info frame (constant bit rate) after its ID3v2 tag, and an ID3v1 tag at the end.
        {"ffmpeg cbr.mp3",
         [&] {
             return ffmpegFile({"-c:a", "libmp3lame", "-b:a", "128k", "-write_id3v1", "1", "-metadata", "title=Spot"},
                               "cbr.mp3");
         },
         "Info frame promises"},
        {"ffmpeg vbr.mp3", [&] { return ffmpegFile({"-c:a", "libmp3lame", "-q:a", "4"}, "vbr.mp3"); }, "Xing frame promises"},
        // The Xing tag after the side information of the other kinds of frame: MPEG-1 mono,
        // MPEG-2 mono and stereo, MPEG-2.5 mono.
        {"ffmpeg mpeg-1 mono.mp3", [&] { return ffmpegFile({"-ac", "1", "-c:a", "libmp3lame", "-b:a", "64k"}, "m1.mp3"); },
         "Info frame promises"},
        {"ffmpeg mpeg-2 mono.mp3",
         [&] { return ffmpegFile({"-ac", "1", "-ar", "22050", "-c:a", "libmp3lame", "-q:a", "5"}, "m2.mp3"); },
         "Xing frame promises"},
        {"ffmpeg mpeg-2 stereo.mp3",
         [&] { return ffmpegFile({"-ar", "24000", "-c:a", "libmp3lame", "-b:a", "64k"}, "s2.mp3"); }, "Info frame promises"},
        {"ffmpeg mpeg-2.5 mono.mp3",
         [&] { return ffmpegFile({"-ac", "1", "-ar", "8000", "-c:a", "libmp3lame", "-b:a", "16k"}, "m25.mp3"); },
         "Info frame promises"},
        {"lame with both ID3 tags.mp3", [&] { return lame({"-b", "128", "--tt", "Spot", "--add-id3v2"}, "lame.mp3"); },
         "Info frame promises"},
        {"lame vbr.mp3", [&] { return lame({"-V", "4"}, "lame vbr.mp3"); }, "Xing frame promises"},
        {"vbri.mp3", [&] { return vbriMp3(); }, "VBRI frame promises"},
        // No such frame: nothing is promised.
        {"ffmpeg without xing.mp3", [&] { return ffmpegFile({"-c:a", "libmp3lame", "-write_xing", "0"}, "bare.mp3"); }, nullptr},
        {"ffmpeg pipe.mp3", [&] { return ffmpegPipe({"-c:a", "libmp3lame", "-f", "mp3"}); }, nullptr},
        {"lame pipe.mp3", [&] { return lame({"-b", "128"}, "-"); }, nullptr},
        {"ffmpeg still encoding.mp3", [&] { return mp3WhileEncoded(); }, nullptr},
        {"ffmpeg.ogg", [&] { return ffmpegFile({"-c:a", "libvorbis"}, "tone.ogg"); }, "Ogg stream breaks off"},
        {"sox.ogg", [&] { return soxFile({}, "sox.ogg"); }, "Ogg stream breaks off"},
        {"ffmpeg pipe.ogg", [&] { return ffmpegPipe({"-c:a", "libvorbis", "-f", "ogg"}); }, "Ogg stream breaks off"},
        {"chain.ogg", [&] { return oggChain(); }, "Ogg stream breaks off"},
    };

    Rig rig;
    auto& formats = rig.processor.getFormats();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto whole = c.make();
        ASSERT_GT(whole.getSize(), 1000u);

        const auto wholeChecked = check(formats, saved(c.name, whole));
        EXPECT_EQ(wholeChecked.shortfall, "");
        // A placeholder is a promise far beyond the file: only its being known keeps the file
        // from waiting.
        if (c.placeholder)
        {
            EXPECT_EQ(wholeChecked.present, juce::int64(toneSeconds * rate));
            EXPECT_GT(wholeChecked.length, 100 * wholeChecked.present);
        }

        const auto cut = check(formats, saved(juce::String("cut ") + c.name, firstHalf(whole)));
        if (c.promise == nullptr)
        {
            EXPECT_EQ(cut.shortfall, "");
            continue;
        }
        EXPECT_TRUE(cut.shortfall.contains(c.promise)) << cut.shortfall;
        // The minute's reason on the page, with what it promises.
        EXPECT_TRUE(cut.shortfall.contains("promises")) << cut.shortfall;
    }
}

// Through the analysis thread, with the file taken only whole as a settled copy in the watched
// folder is: measured at once and logged, with the tone's reading, or ended as arriving, unlogged.
TEST_F(LengthPromise, AFileTakenOnlyWholeIsMeasuredAtOnceUnlessItHoldsLessThanItPromises)
{
    struct Case
    {
        const char* name;
        std::function<Bytes()> make;
        double seconds; // of audio measured; 0: it ends as arriving
    };
    const auto cut = [](Bytes bytes) { return firstHalf(bytes); };
    const Case cases[] = {
        {"ffmpeg pipe 16-bit.wav", [&] { return ffmpegPipe({"-c:a", "pcm_s16le", "-f", "wav"}); }, toneSeconds},
        {"ffmpeg pipe 24-bit.wav", [&] { return ffmpegPipe({"-c:a", "pcm_s24le", "-f", "wav"}); }, toneSeconds},
        {"sox pipe.wav", [&] { return soxPipe({"-b", "16", "-t", "wav"}); }, toneSeconds},
        {"sox pipe.aiff", [&] { return soxPipe({"-b", "24", "-t", "aiff"}); }, toneSeconds},
        // Written to a pipe and cut: nothing was promised, so it is measured as far as it goes.
        {"cut ffmpeg pipe.wav", [&] { return cut(ffmpegPipe({"-c:a", "pcm_s16le", "-f", "wav"})); }, toneSeconds / 2},
        // At 320 kb/s: at LAME's default of 128 kb/s the tone reads 0.45 dB low.
        {"cut ffmpeg pipe.mp3", [&] { return cut(ffmpegPipe({"-c:a", "libmp3lame", "-b:a", "320k", "-f", "mp3"})); },
         toneSeconds / 2},
        // A real promise cut short.
        {"cut ffmpeg file.wav", [&] { return cut(ffmpegFile({"-c:a", "pcm_s16le"}, "16.wav")); }, 0.0},
        {"cut ffmpeg.mp3", [&] { return cut(ffmpegFile({"-c:a", "libmp3lame", "-b:a", "128k"}, "cbr.mp3")); }, 0.0},
        {"cut ffmpeg.ogg", [&] { return cut(ffmpegFile({"-c:a", "libvorbis"}, "tone.ogg")); }, 0.0},
    };

    Rig rig;
    juce::AudioThumbnailCache cache(4);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        AnalysisLog::defaultLogFile().deleteFile();
        AnalysisFile::Ptr analysed = new AnalysisFile(saved(c.name, c.make()), rig.processor.getFormats(), cache);
        analysed->awaitWholeFile(true);
        analysed->startAnalysis(rig.list.getLog(), 0.0f, -23.0f, -1.0f, 3.0);
        ASSERT_TRUE(runUntil([&] { return !analysed->thread.isRunGoing(); }));

        if (c.seconds == 0.0)
        {
            EXPECT_TRUE(analysed->endedArriving());
            EXPECT_FALSE(analysed->isFinished());
            EXPECT_TRUE(analysed->getRefusal().contains("promises, as a copy still arriving does")) << analysed->getRefusal();
            EXPECT_TRUE(analysed->results.blocks.isEmpty());
            EXPECT_TRUE(logRows().isEmpty()) << logRows().joinIntoString("\n");
            continue;
        }
        ASSERT_TRUE(analysed->isFinished()) << analysed->getRefusal();
        EXPECT_FALSE(analysed->endedArriving());
        const auto& r = analysed->results;
        // A cut file ends near its half: a WAV within a frame of it, an MP3 within one of its
        // frames (24 ms) and the encoder's delay, which only its Xing frame would tell.
        EXPECT_NEAR(static_cast<double>(r.lengthInSamples) / rate, c.seconds, c.seconds == toneSeconds ? 0.0 : 0.06);
        // Both channels at −6 dBFS: 3 dB above the tone in one channel.
        EXPECT_NEAR(r.integratedLoudness, loudnessOfTone(0.5) + 3.01, 0.1);
        EXPECT_NEAR(r.highestPeak, -6.02, 0.1);
        ASSERT_EQ(logRows().size(), 1);
        if (c.seconds == toneSeconds)
        {
            EXPECT_EQ(csvFields(logRows()[0])[2], "6 secs");
        }
    }
}
