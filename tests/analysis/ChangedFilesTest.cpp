// Files that change while they are analysed: cut short in place, replaced by a rename, rewritten
// in place at the same size, grown by a copy still going on; and changes of its metadata alone,
// which leave it to be measured and logged. The run is held at a known frame by
// a WAV reader that waits there for the test, the file is changed, and the run goes on: no row
// is logged for it, it is not analysed and says why, and once it has stopped changing it is
// analysed again without being asked, and what it holds then is measured and logged. (A file
// removed while it is analysed is measured as it was opened: BadInputTest.)

#include "AnalysisTestKit.h"

#include "analysis/engine/FileStamp.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace analysistest;

namespace
{
/** Where a run is held: the read that reaches `frame` tells the test and waits for it. */
struct Hold
{
    void arm(juce::int64 atFrame)
    {
        frame = atFrame;
        armed = true;
    }

    /** The test's side: true once the run waits at the frame. */
    bool waitUntilHeld() { return reached.wait(60000); }
    void letGo() { released.signal(); }

    std::atomic<juce::int64> frame{0};
    std::atomic<bool> armed{false};
    juce::WaitableEvent reached, released;
};

/** JUCE's WAV reader that stops once at the hold's frame. Everything else is the WAV reader's
    own: the format's name, its checks and its memory-mapped reader, and the silence it reads
    past the end of a file that has become shorter. */
class HeldWavReader : public juce::AudioFormatReader
{
public:
    HeldWavReader(std::unique_ptr<juce::AudioFormatReader> wav, Hold& h)
        : juce::AudioFormatReader(nullptr, wav->getFormatName()), inner(std::move(wav)), hold(h)
    {
        sampleRate = inner->sampleRate;
        bitsPerSample = inner->bitsPerSample;
        lengthInSamples = inner->lengthInSamples;
        numChannels = inner->numChannels;
        usesFloatingPointData = inner->usesFloatingPointData;
    }

    bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override
    {
        if (startSampleInFile >= hold.frame && hold.armed.exchange(false))
        {
            hold.reached.signal();
            hold.released.wait(60000); // never for ever, whatever the test does
        }
        return inner->readSamples(destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples);
    }

private:
    std::unique_ptr<juce::AudioFormatReader> inner;
    Hold& hold;
};

class HeldWavFormat : public juce::WavAudioFormat
{
public:
    explicit HeldWavFormat(Hold& h) : hold(h) {}

    juce::AudioFormatReader* createReaderFor(juce::InputStream* in, bool deleteStreamIfOpeningFails) override
    {
        std::unique_ptr<juce::AudioFormatReader> wav(juce::WavAudioFormat::createReaderFor(in, deleteStreamIfOpeningFails));
        return wav != nullptr ? new HeldWavReader(std::move(wav), hold) : nullptr;
    }

private:
    Hold& hold;
};

constexpr double rate = 48000.0;
constexpr int headerBytes = 44;
constexpr int frameBytes = 2; // 16-bit mono

/** A 1 kHz tone; each test content has its own level, so that its row tells it apart. */
Channels tone(double seconds, double amplitude) { return {sine(rate, 1000, amplitude, seconds)}; }

/** The size of a file of that many seconds. */
off_t bytesFor(double seconds) { return off_t(headerBytes + std::llround(seconds * rate) * frameBytes); }

juce::MemoryBlock bytesOf(const juce::File& file)
{
    juce::MemoryBlock bytes;
    EXPECT_TRUE(file.loadFileAsData(bytes));
    return bytes;
}

struct HoldFirst
{
    Hold hold; // made before the rig and gone after it: a run may read through it until the rig ends
};

/** The program's wiring with the held reader taking WAV files first. */
class HeldRig : private HoldFirst, public Rig
{
public:
    HeldRig()
    {
        auto& formats = processor.getFormats();
        formats.clearFormats();
        formats.registerFormat(new HeldWavFormat(hold), true);
        registerFileFormats(formats);
    }

    /** A run that waits must not keep the rig from ending, whatever has failed. */
    ~HeldRig() { hold.letGo(); }

    using HoldFirst::hold;
};

class ChangedFiles : public AnalysisTest
{
};

/** Adds the file and runs its analysis, held one second in while `change` is made; null when
    the run could not be held or did not end. */
AnalysisFile::Ptr analyseChangedUnderItsRun(HeldRig& rig, const juce::File& file, const std::function<void()>& change)
{
    rig.hold.arm(juce::int64(1.0 * rate));
    auto analysed = rig.list.addFile(file);
    if (analysed == nullptr || !rig.hold.waitUntilHeld())
        return nullptr;
    change();
    rig.hold.letGo();
    return rig.waitUntilIdle() ? analysed : nullptr;
}
} // namespace

TEST(FileStampTest, EachChangeHasItsReason)
{
    FileStamp before;
    before.exists = true;
    before.device = 2049;
    before.inode = 1234;
    before.size = 1000;
    before.modifiedNs = 10;
    struct Case
    {
        const char* name;
        std::function<void(FileStamp&)> change;
        const char* reason;
    };
    const Case cases[] = {
        {"unchanged", [](FileStamp&) {}, ""},
        {"gone, and still read through its reader", [](FileStamp& s) { s = FileStamp(); }, ""},
        {"another inode", [](FileStamp& s) { s.inode = 99; }, "replaced by another file"},
        {"another device", [](FileStamp& s) { s.device = 7; }, "replaced by another file"},
        {"shorter, its time set back",
         [](FileStamp& s) {
             s.size = 10;
             s.modifiedNs = 0;
         },
         "cut short"},
        {"longer", [](FileStamp& s) { s.size = 2000; }, "grew"},
        {"written", [](FileStamp& s) { s.modifiedNs = 11; }, "changed while"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto now = before;
        c.change(now);
        const auto reason = changeBetween(before, now);
        EXPECT_EQ(reason.isEmpty(), juce::String(c.reason).isEmpty()) << reason;
        EXPECT_TRUE(reason.contains(c.reason)) << reason;
    }
}

TEST_F(ChangedFiles, AFileChangedUnderItsRunIsNotLoggedAndItsNextAnalysisMeasuresWhatItHolds)
{
    const auto file = audioFile("programme.wav");
    const auto scratch = audioFile("programme.wav.part");
    struct Case
    {
        const char* name;
        std::function<void()> write;  // the file as the analysis finds it
        std::function<void()> change; // while the run is held one second in
        const char* reason;
        const char* lengthAfter;      // the Length of the next analysis's row
        double amplitudeAfter;
    };
    const auto write = [&](double seconds, double amplitude) { writeWav(file, rate, tone(seconds, amplitude)); };
    const Case cases[] = {
        {"cut short in place, as by a copy to it that failed",
         [&] { write(3.0, 0.5); },
         [&] { ASSERT_EQ(::truncate(file.getFullPathName().toRawUTF8(), bytesFor(2.0)), 0); },
         "cut short", "2 secs", 0.5},
        {"replaced by a rename, as an editor saves",
         [&] { write(3.0, 0.5); },
         [&] {
             writeWav(scratch, rate, tone(1.0, 0.25));
             ASSERT_EQ(std::rename(scratch.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()), 0);
         },
         "replaced by another file", "1 sec", 0.25},
        {"rewritten in place at the same size",
         [&] { write(3.0, 0.5); },
         [&] {
             writeWav(scratch, rate, tone(3.0, 0.125));
             const auto bytes = bytesOf(scratch);
             juce::FileOutputStream out(file);
             ASSERT_TRUE(out.openedOk());
             out.setPosition(0); // over the old bytes, without truncating
             out.write(bytes.getData(), bytes.getSize());
         },
         "changed while", "3 secs", 0.125},
        {"still being copied: the header says 6 s, 3 s are there, the rest comes",
         [&] {
             writeWav(scratch, rate, tone(6.0, 0.5));
             const auto bytes = bytesOf(scratch);
             ASSERT_TRUE(file.replaceWithData(bytes.getData(), size_t(bytesFor(3.0))));
         },
         [&] {
             const auto bytes = bytesOf(scratch);
             juce::FileOutputStream out(file);
             ASSERT_TRUE(out.openedOk());
             out.write(static_cast<const char*>(bytes.getData()) + out.getPosition(), bytes.getSize() - size_t(out.getPosition()));
         },
         "grew", "6 secs", 0.5},
    };

    HeldRig rig;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        AnalysisLog::defaultLogFile().deleteFile();
        c.write();
        // Written long ago: a rewrite within the clock tick of this write still shows.
        ASSERT_TRUE(file.setLastModificationTime(juce::Time::getCurrentTime() - juce::RelativeTime::hours(1)));

        const auto analysed = analyseChangedUnderItsRun(rig, file, c.change);
        ASSERT_NE(analysed, nullptr);

        EXPECT_FALSE(analysed->isFinished());
        EXPECT_LT(analysed->getProgress(), 0.5); // it stopped at its next look, not at the end
        EXPECT_TRUE(analysed->getRefusal().contains(c.reason)) << analysed->getRefusal();
        EXPECT_TRUE(analysed->results.blocks.isEmpty());
        EXPECT_EQ(analysed->results.lengthInSamples, 0);
        EXPECT_TRUE(analysed->getChecksum().isEmpty());
        EXPECT_TRUE(logRows().isEmpty()) << logRows().joinIntoString("\n");

        // Analysed again without being asked, once it has stopped changing.
        EXPECT_TRUE(rig.list.isSettling(analysed.get()));
        ASSERT_TRUE(rig.waitUntilSettled());
        ASSERT_TRUE(analysed->isFinished()) << analysed->getRefusal();
        EXPECT_TRUE(analysed->getRefusal().isEmpty());
        EXPECT_EQ(analysed->getChecksum(), juce::MD5(file).toHexString());
        ASSERT_EQ(logRows().size(), 1);
        const auto fields = csvFields(logRows()[0]);
        EXPECT_EQ(fields[2], c.lengthAfter);
        // A 1 kHz sine of peak a in one channel reads 20 log10(a) - 3.01 LKFS: the new content's level.
        EXPECT_NEAR(fields[8].getDoubleValue(), 20.0 * std::log10(c.amplitudeAfter) - 3.01, 0.2);
        rig.list.removeFile(rig.list.indexOfFile(analysed.get()));
    }
}

TEST_F(ChangedFiles, AFileCutShortUnderItsRunIsMeasuredAtTheNextStartOfTheProgram)
{
    const auto file = audioFile("programme.wav");
    writeWav(file, rate, tone(3.0, 0.5));
    Rig rig;
    const auto analysed = rig.list.addFile(file);
    ASSERT_TRUE(analysed->isRunning());
    // Its run has opened it: cut short now, under the run.
    ASSERT_EQ(::truncate(file.getFullPathName().toRawUTF8(), bytesFor(2.0)), 0);
    ASSERT_TRUE(rig.waitUntilIdle());
    ASSERT_FALSE(analysed->isFinished());
    EXPECT_FALSE(AnalysisLog::defaultLogFile().exists());

    // The list as the settings store keeps it at the end of the program, restored at its next start.
    rig.list.stopAnalysis();
    juce::PropertySet stored;
    rig.list.saveToXml(stored);
    AnalysisFileList next(&rig.settings.referenceOffset, &rig.settings.loudnessAlarmLevel, &rig.settings.peakAlarmLevel,
                          &rig.settings.bs1770IntegrationSeconds);
    next.setFormats(&rig.processor.getFormats());
    next.loadFromXml(stored);
    ASSERT_EQ(next.getNumFiles(), 1);
    ASSERT_TRUE(runUntil([&] { return next.getCurrentFile() == nullptr; }));
    ASSERT_TRUE(next.getFile(0)->isFinished()) << next.getFile(0)->getRefusal();
    ASSERT_EQ(logRows().size(), 1);
    EXPECT_EQ(csvFields(logRows()[0])[2], "2 secs");
}

TEST_F(ChangedFiles, AChangeOfItsMetadataAloneLeavesARunToFinishAndLogTheFile)
{
    const auto file = audioFile("programme.wav");
    const auto link = audioFile("snapshot of programme.wav");
    const auto path = file.getFullPathName().toStdString();
    struct Case
    {
        const char* name;
        std::function<void()> change; // while the run is held one second in; the content stays
    };
    const Case cases[] = {
        {"its mode changed", [&] { ASSERT_EQ(::chmod(path.c_str(), 0600), 0); }},
        {"a hard link made to it, as snapshot backups do",
         [&] { ASSERT_EQ(::link(path.c_str(), link.getFullPathName().toRawUTF8()), 0); }},
        {"its access time set, as tools that restore it do",
         [&] {
             const timespec times[2] = {{0, 0}, {0, UTIME_OMIT}}; // access time to 1970, modification untouched
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         }},
    };

    HeldRig rig;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        AnalysisLog::defaultLogFile().deleteFile();
        link.deleteFile();
        writeWav(file, rate, tone(3.0, 0.5));
        const auto analysed = analyseChangedUnderItsRun(rig, file, c.change);
        ASSERT_NE(analysed, nullptr);

        ASSERT_TRUE(analysed->isFinished()) << analysed->getRefusal();
        EXPECT_TRUE(analysed->getRefusal().isEmpty());
        EXPECT_EQ(analysed->getChecksum(), juce::MD5(file).toHexString());
        ASSERT_EQ(logRows().size(), 1);
        EXPECT_EQ(csvFields(logRows()[0])[2], "3 secs");
        rig.list.removeFile(rig.list.indexOfFile(analysed.get()));
    }
}
