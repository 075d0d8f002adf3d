#include "AnalysisTestKit.h"
#include "common/SmallDisk.h"

#include <cfloat>
#include <limits>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace analysistest;

TEST(AnalysisLogText, OneDecimalForm)
{
    struct Case
    {
        float value;
        const char* text;
    };
    const Case cases[] = {
        {12.34f, "12.3"},    {-0.04f, "-0.0"},  {0.05f, "0.1"},     {0.25f, "0.3"},      {-23.25f, "-23.3"},
        {-0.0f, "0.0"},      {0.0f, "0.0"},     {-23.0f, "-23.0"},  {2.0f, "2.0"},       {99.96f, "100.0"},
        {-200.0f, "-200.0"}, {1234567.0f, "1234567.0"},             {-FLT_MAX, "-3e+38"}, {FLT_MAX, "3e+38"},
        {1e20f, "1e+20"},    {-1e20f, "-1e+20"}, {std::numeric_limits<float>::infinity(), "inf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(oneDecimal(c.value), juce::String(c.text)) << c.value;
    EXPECT_TRUE(oneDecimal(std::numeric_limits<float>::quiet_NaN()).containsIgnoreCase("nan"));
}

TEST(AnalysisLogText, FieldsOfNamesChannelsAndLength)
{
    EXPECT_EQ(analysislog::quotedField("/a/b.wav"), "\"/a/b.wav\"");
    EXPECT_EQ(analysislog::quotedField("/a/say \"hi\", twice.wav"), "\"/a/say \"\"hi\"\", twice.wav\"");
    EXPECT_EQ(analysislog::quotedField("\"/q.wav\""), "\"\"\"/q.wav\"\"\"");

    const std::pair<int, const char*> channels[] = {{1, ""}, {2, "2.0"}, {4, ""}, {6, "5.1"}, {8, "7.1"}, {12, ""}};
    for (const auto& [count, text] : channels)
        EXPECT_EQ(analysislog::channelsField(count), juce::String(text)) << count;

    const std::pair<double, const char*> lengths[] = {
        {0.0, "0"}, {0.0004, "0"}, {0.25, "250 ms"}, {45.0, "45 secs"}, {60.0, "1 min"},
        {3723.0, "1 hr 2 mins"}, {10.999, "10 secs"}};
    for (const auto& [seconds, text] : lengths)
        EXPECT_EQ(analysislog::lengthField(seconds), juce::String(text)) << seconds;
}

TEST(AnalysisLogText, HeaderAndRowByteForByte)
{
    EXPECT_STREQ(analysislog::header,
                 "Name,Channels,Length,Date,Time,Codec,BS.1770 Reference Level,BS.1770 Loudness Alarm,"
                 "BS.1770 Integrated Loudness,LRA,Percent Over Loudness Alarm,Peak Level Alarm,Maximum True Peak,"
                 "True Peaks Over 0 dBFS,True Peaks Over Peak Alarm\r\n");

    AnalysisLogRow row;
    row.path = "/music/a, b.wav";
    row.numChannels = 6;
    row.lengthSeconds = 3723.5;
    row.written = juce::Time(2017, 8, 5, 9, 5, 7); // 5 Sep 2017 09:05:07, local time
    row.codec = "AAC";
    row.referenceLevel = -23.0f;
    row.loudnessAlarm = 2.0f;
    row.integratedLoudness = -0.04f;
    row.loudnessRange = 7.25f;
    row.percentOverLoudnessAlarm = 12.5f;
    row.peakAlarm = -3.0f;
    row.maximumTruePeak = -FLT_MAX;
    row.truePeaksOver0dBFS = 3;
    row.truePeaksOverPeakAlarm = 17;
    EXPECT_EQ(analysislog::formatRow(row),
              "\"/music/a, b.wav\",5.1,1 hr 2 mins,5 Sep 2017,9:05:07,AAC,-23.0,2.0,-0.0,7.3,12.5,-3.0,-3e+38,3,17,\r\n");
}

namespace
{
/** The row with its date and time fields masked. */
juce::String masked(const juce::String& row)
{
    auto fields = csvFields(row);
    if (fields.size() > 4)
    {
        fields.set(3, "DATE");
        fields.set(4, "TIME");
    }
    return fields.joinIntoString("|");
}

class AnalysisLogFile : public AnalysisTest
{
};
} // namespace

TEST_F(AnalysisLogFile, FirstUseMakesFolderHeaderAndRowAndTheSameContentIsLoggedOnce)
{
    const auto file = audioFile("tone.wav");
    writeWav(file, 48000, sameIn(2, sine(48000, 1000, 0.5, 2.0)));
    {
        Rig rig;
        const auto analysed = rig.analyse(file);
        ASSERT_TRUE(analysed->isFinished());
        EXPECT_EQ(analysed->getChecksum(), juce::MD5(file).toHexString());
    }
    const auto logFile = AnalysisLog::defaultLogFile();
    EXPECT_EQ(logFile.getParentDirectory().getFileName(), "Kestal Audio Loudness Meter");
    EXPECT_EQ(logFile.getParentDirectory().getParentDirectory(),
              juce::File::getSpecialLocation(juce::File::userDocumentsDirectory));
    const auto text = logFile.loadFileAsString();
    ASSERT_TRUE(text.startsWith(analysislog::header));
    const auto row = text.fromFirstOccurrenceOf(analysislog::header, false, false);
    EXPECT_TRUE(row.endsWith(",\r\n"));
    EXPECT_TRUE(row.startsWith("\"" + file.getFullPathName() + "\","));
    EXPECT_EQ(masked(row.trimEnd()),
              file.getFullPathName() + "|2.0|2 secs|DATE|TIME|WAV file|0.0|2.0|-6.0|0.0|0.0|-3.0|-6.0|0|0|");

    // The next run restores the list with its checksum: the same content is not logged again,
    // nor after the file is analysed once more.
    Rig rig;
    rig.list.loadFromXml(*rig.settings.propertiesFile);
    ASSERT_TRUE(rig.waitUntilIdle());
    ASSERT_EQ(rig.list.getNumFiles(), 1);
    EXPECT_TRUE(rig.list.getFile(0)->isFinished());
    auto again = rig.list.getFile(0);
    again->stopAnalysis();
    rig.list.queueForAnalysis(again);
    ASSERT_TRUE(rig.waitUntilIdle());
    EXPECT_EQ(logFile.loadFileAsString(), text);
}

TEST_F(AnalysisLogFile, NamesWithCommaQuoteAndLineBreakStayOneField)
{
    Rig rig;
    const juce::String names[] = {"a, b.wav", "say \"hi\".wav", "two\nlines.wav"};
    for (const auto& name : names)
    {
        const auto file = audioFile(name);
        writeWav(file, 48000, sameIn(1, sine(48000, 440, 0.1 + 0.1 * logRows().size(), 0.5)));
        ASSERT_TRUE(rig.analyse(file)->isFinished()) << name;
    }
    const auto rows = logRows();
    ASSERT_EQ(rows.size(), 3);
    for (int i = 0; i < 3; ++i)
    {
        const auto fields = csvFields(rows[i]);
        ASSERT_EQ(fields.size(), 16) << rows[i]; // fifteen fields and the empty one after the last comma
        EXPECT_EQ(fields[0], audioFile(names[i]).getFullPathName());
        EXPECT_EQ(fields[15], "");
    }
}

TEST_F(AnalysisLogFile, AFileInTheWayOfTheFolderShowsOneMessageAndKeepsTheContentForLater)
{
    const auto folder = AnalysisLog::defaultLogFile().getParentDirectory();
    folder.getParentDirectory().createDirectory();
    ASSERT_TRUE(folder.replaceWithText("in the way"));
    const auto first = audioFile("one.wav");
    const auto second = audioFile("two.wav");
    writeWav(first, 48000, sameIn(2, sine(48000, 500, 0.3, 1.0)));
    writeWav(second, 44100, sameIn(2, sine(44100, 700, 0.2, 1.0)));

    Rig rig;
    const auto one = rig.analyse(first);
    const auto two = rig.analyse(second);
    ASSERT_TRUE(one->isFinished());
    ASSERT_TRUE(two->isFinished());
    EXPECT_EQ(rig.getNotices(), juce::StringArray("Cannot create folder " + folder.getFullPathName()));
    EXPECT_TRUE(one->getChecksum().isEmpty());
    EXPECT_TRUE(two->getChecksum().isEmpty());

    // Once the folder can be made, the next analysis logs the content after all.
    ASSERT_TRUE(folder.deleteFile());
    one->stopAnalysis();
    rig.list.queueForAnalysis(one);
    ASSERT_TRUE(rig.waitUntilIdle());
    EXPECT_EQ(one->getChecksum(), juce::MD5(first).toHexString());
    ASSERT_EQ(logRows().size(), 1);
    EXPECT_EQ(csvFields(logRows()[0])[0], first.getFullPathName());
}

TEST_F(AnalysisLogFile, ARowThatCannotBeWrittenIsToldOnceAndOfferedAgain)
{
    // A log on a full disk: every write fails.
    const auto logFile = AnalysisLog::defaultLogFile();
    logFile.getParentDirectory().createDirectory();
    ASSERT_TRUE(juce::File("/dev/full").createSymbolicLink(logFile, true));

    Rig rig;
    juce::Array<AnalysisFile::Ptr> analysed;
    for (const char* name : {"one.wav", "two.wav"})
    {
        const auto file = audioFile(name);
        writeWav(file, 48000, sameIn(2, sine(48000, 1000, 0.5, 1.0)));
        analysed.add(rig.analyse(file));
        ASSERT_TRUE(analysed.getLast()->isFinished());
        EXPECT_TRUE(analysed.getLast()->getChecksum().isEmpty());
    }
    EXPECT_EQ(rig.getNotices(), juce::StringArray("Cannot write to " + logFile.getFullPathName()));

    // With room on the disk again the row is written.
    ASSERT_TRUE(logFile.deleteFile());
    analysed[0]->stopAnalysis();
    rig.list.queueForAnalysis(analysed[0]);
    ASSERT_TRUE(rig.waitUntilIdle());
    EXPECT_FALSE(analysed[0]->getChecksum().isEmpty());
    EXPECT_EQ(logRows().size(), 1);
}

namespace
{
/** What stood at the log's place before a write on a full disk. */
enum class Before
{
    noLog,
    emptiedByHand, // the file is there and holds nothing
    fullBlocks,    // rows up to the end of a disk block: not one byte more fits
    nearlyABlock,  // rows up to a few bytes short of a block: a row would be written in part
};

/** The log as an earlier analysis and the user left it. */
juce::String earlierLog(Before before)
{
    const auto block = static_cast<int>(::sysconf(_SC_PAGESIZE)); // what tmpfs gives a file at a time
    const juce::String rows = juce::String(analysislog::header)
                              + "\"/music/earlier.wav\",2.0,3 secs,1 Jan 2020,9:00:00,WAV file,0.0,2.0,-20.0,1.0,0.0,-3.0,-9.0,0,0,\r\n";
    const auto upTo = [&rows](int length) {
        return rows + juce::String::repeatedString("x", length - rows.length() - 2) + "\r\n";
    };
    switch (before)
    {
    case Before::noLog:
    case Before::emptiedByHand: return {};
    case Before::fullBlocks: return upTo(block);
    case Before::nearlyABlock: return upTo(block - 7);
    }
    return {};
}

/** Makes the file hold exactly these bytes, nothing included (JUCE's replaceWithData would
    remove the file rather than leave it empty). */
void writeBytes(const juce::File& file, const juce::String& text)
{
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk());
    ASSERT_TRUE(out.setPosition(0));
    ASSERT_TRUE(out.truncate().wasOk());
    ASSERT_TRUE(out.write(text.toRawUTF8(), text.getNumBytesAsUTF8()));
    out.flush();
    ASSERT_TRUE(out.getStatus().wasOk());
}

std::string bytesOf(const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData(data);
    return std::string(static_cast<const char*>(data.getData()), data.getSize());
}
} // namespace

TEST_F(AnalysisLogFile, AFullDiskLeavesTheLogAsItWasAndTheNextRowComesAfterItsHeader)
{
    struct Case
    {
        const char* name;
        Before before;
    };
    const Case cases[] = {
        {"no log", Before::noLog},
        {"a log emptied by hand", Before::emptiedByHand},
        {"a log that fills its last disk block", Before::fullBlocks},
        {"a log ending just short of a disk block", Before::nearlyABlock},
    };
    const auto logFile = AnalysisLog::defaultLogFile();
    const auto file = audioFile("tone.wav");
    writeWav(file, 48000, sameIn(2, sine(48000, 1000, 0.5, 1.0)));
    const auto other = audioFile("other.wav");
    writeWav(other, 44100, sameIn(2, sine(44100, 700, 0.2, 1.0)));

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SmallDisk disk(logFile.getParentDirectory());
        KESTAL_REQUIRE_SMALL_DISK(disk);
        const auto earlier = earlierLog(c.before);
        if (c.before != Before::noLog)
        {
            ASSERT_NO_FATAL_FAILURE(writeBytes(logFile, earlier));
        }
        ASSERT_EQ(logFile.getSize(), earlier.length());
        disk.fill();

        Rig rig;
        const auto analysed = rig.analyse(file);
        ASSERT_TRUE(analysed->isFinished());
        EXPECT_TRUE(analysed->getChecksum().isEmpty());
        ASSERT_TRUE(rig.analyse(other)->isFinished());
        EXPECT_EQ(rig.getNotices(), juce::StringArray("Cannot write to " + logFile.getFullPathName()));
        if (c.before == Before::noLog)
        {
            EXPECT_FALSE(logFile.exists());
        }
        else
        {
            EXPECT_EQ(bytesOf(logFile), earlier.toStdString());
        }

        // With room again, the content is offered once more and its row is written whole.
        disk.makeRoom();
        analysed->stopAnalysis();
        rig.list.queueForAnalysis(analysed);
        ASSERT_TRUE(rig.waitUntilIdle());
        EXPECT_EQ(analysed->getChecksum(), juce::MD5(file).toHexString());
        const auto text = logFile.loadFileAsString();
        const auto expectedStart = earlier.isEmpty() ? juce::String(analysislog::header) : earlier;
        ASSERT_TRUE(text.startsWith(expectedStart)) << text;
        const auto row = text.substring(expectedStart.length());
        EXPECT_TRUE(row.startsWith("\"" + file.getFullPathName() + "\",")) << row;
        EXPECT_TRUE(row.endsWith(",\r\n")) << row;
        EXPECT_EQ(row.indexOf("\r\n"), row.length() - 2) << row; // one row
        EXPECT_EQ(rig.getNotices().size(), 1);
    }
}

TEST_F(AnalysisLogFile, APipeInTheLogsPlaceIsRefusedWithoutHoldingTheAnalysis)
{
    const auto logFile = AnalysisLog::defaultLogFile();
    ASSERT_TRUE(logFile.getParentDirectory().createDirectory().wasOk());
    ASSERT_EQ(::mkfifo(logFile.getFullPathName().toRawUTF8(), 0644), 0);
    const auto file = audioFile("tone.wav");
    writeWav(file, 48000, sameIn(2, sine(48000, 1000, 0.5, 1.0)));

    Rig rig;
    const auto analysed = rig.list.addFile(file);
    const bool idle = rig.waitUntilIdle(30000);
    if (!idle)
    {
        // A writer waiting for a reader of the pipe: give it one, so that the test can end.
        const int reader = ::open(logFile.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK);
        rig.waitUntilIdle();
        ::close(reader);
    }
    ASSERT_TRUE(idle);
    EXPECT_TRUE(analysed->isFinished());
    EXPECT_TRUE(analysed->getChecksum().isEmpty());
    EXPECT_EQ(rig.getNotices(), juce::StringArray("Cannot write to " + logFile.getFullPathName()));
}
