// The live log end to end: real files in a private home folder, a fixed clock, real threads.
#include "common/Poll.h"
#include "MessageLoop.h"
#include "engine/livelog/LogFile.h"
#include "engine/settings/Settings.h"
#include "LogBlocks.h"
#include "ProcessorDoubles.h"
#include "filters/Filter.h"
#include "TemporaryHome.h"
#include "common/SmallDisk.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
    // The log's clock in tests: what a test sets is what the log reads.
    std::atomic<juce::int64> now { 0 };
    juce::int64 testClock() { return now.load(); }

    juce::int64 localMs (int year, int month, int day, int hours, int minutes, int seconds)
    {
        return juce::Time (year, month - 1, day, hours, minutes, seconds, 0, true).toMilliseconds();
    }

    const juce::int64 startTime = localMs (2017, 9, 5, 9, 5, 7);
    constexpr const char* startFileName = "Log 5 Sep 2017 9.05.07.csv";

    // One block's values as the Processor hands them over.
    struct Block
    {
        float cbsMin = -30.0f, cbsMax = -20.0f, cbsPeakAverage = -25.0f;
        float bs1770Min = -200.0f, bs1770Max = -200.0f, longTerm = -23.0f, lra = 5.0f;
        float peaks[kestal::maxChannels] = { -6.0f, -7.0f, -8.0f, -9.0f, -10.0f, -11.0f, -12.0f, -13.0f };
        float reconstructed[kestal::maxChannels] = { -5.5f, -6.5f, -7.5f, -8.5f, -9.5f, -10.5f, -11.5f, -12.5f };
        int numChannels = 2;
    };

    // Feeds blocks, each 10 ms of clock time after the one before.
    void feed (LogFile& log, const Block& b, int blocks)
    {
        for (int i = 0; i < blocks; ++i)
        {
            now += 10;
            log.addValues (b.cbsMin, b.cbsMax, b.cbsPeakAverage, b.peaks, b.bs1770Min, b.bs1770Max,
                           b.longTerm, b.lra, b.reconstructed, b.numChannels);
        }
    }

    juce::StringArray linesOf (const juce::File& file)
    {
        return juce::StringArray::fromTokens (file.loadFileAsString(), "\n", {});
    }

    int countDataLines (const juce::File& file)
    {
        int n = 0;
        for (auto& line : linesOf (file))
            n += line.length() > 4 && juce::CharacterFunctions::isDigit (line[0]) && line[4] == '-' ? 1 : 0;
        return n;
    }

    // The writer works on its own: waited for until it has caught up.
    bool waitForDataLines (const juce::File& file, int expected)
    {
        testwait::pollUntil ([&] { return countDataLines (file) >= expected; }, testwait::guardMs, 10);
        return countDataLines (file) == expected;
    }

    std::string crlfJoined (std::initializer_list<const char*> lines)
    {
        std::string text;
        for (auto* line : lines)
            text += std::string (line) + "\r\n";
        return text;
    }
}

class LogFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        now = startTime;
        // JUCE takes the documents folder from ~/.config/user-dirs.dirs, else ~/Documents.
        documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
        ASSERT_TRUE (documents.isAChildOf (home)) << documents.getFullPathName();
        logFolder = documents.getChildFile ("Kestal Audio Loudness Meter");
        lowerCaseFolder = documents.getChildFile ("Kestal audio loudness meter");
        settings = std::make_unique<Settings>();
    }

    void TearDown() override
    {
        log.reset();
        settings.reset();
    }

    LogFile& makeLog()
    {
        log = std::make_unique<LogFile> (settings.get(), testClock);
        log->setNoticeHandler ([this] (const juce::String& text) { notices.add (text); });
        return *log;
    }

    juce::File logFile() const { return logFolder.getChildFile (startFileName); }

    MessageThreadScope messageThread;
    TemporaryHome temporaryHome;
    const juce::File home = temporaryHome.getFolder();
    juce::File documents, logFolder, lowerCaseFolder;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<LogFile> log;
    juce::StringArray notices;
};

TEST_F (LogFileTest, MakesOneRecordPerIntervalOfBlocks)
{
    struct Case { double intervalSeconds; float refreshRate; int blocksPerRecord; };
    const Case cases[] = { { 1.0, 100.0f, 100 }, { 30.0, 100.0f, 3000 }, { 1.0, 50.0f, 50 } };

    for (const auto& c : cases)
    {
        settings->loggingInterval = c.intervalSeconds;
        settings->setRefreshRate (c.refreshRate);
        auto& lf = makeLog();
        lf.start();
        ASSERT_TRUE (lf.isActive());

        feed (lf, {}, c.blocksPerRecord - 1);
        feed (lf, {}, 1);
        const auto firstRecordTime = now.load();
        feed (lf, {}, c.blocksPerRecord);
        ASSERT_TRUE (waitForDataLines (logFile(), 2)) << c.intervalSeconds;

        // Each line carries the clock at the block that closed its interval.
        const auto lines = linesOf (logFile());
        const auto expectedTime = juce::Time (firstRecordTime).formatted ("%Y-%m-%d, %H:%M:%S");
        EXPECT_TRUE (lines[lines.size() - 3].startsWith (expectedTime)) << lines[lines.size() - 3];

        log.reset();
        logFile().deleteFile();
        now = startTime;
    }
}

TEST_F (LogFileTest, IntervalLengthIsReadAgainAtEachIntervalStart)
{
    settings->loggingInterval = 1.0;
    auto& lf = makeLog();
    lf.start();
    feed (lf, {}, 50);
    settings->loggingInterval = 2.0;    // the running interval keeps its length
    feed (lf, {}, 50);
    ASSERT_TRUE (waitForDataLines (logFile(), 1));
    feed (lf, {}, 199);
    lf.stop();
    EXPECT_EQ (countDataLines (logFile()), 1);

    now = startTime;
    lf.start();   // same second: the same file, a second header
    feed (lf, {}, 200);
    ASSERT_TRUE (waitForDataLines (logFile(), 2));
    const auto lines = linesOf (logFile());
    EXPECT_EQ (std::count (lines.begin(), lines.end(), "Kestal Audio Loudness Meter\r"), 2);
}

TEST_F (LogFileTest, StoppingMidIntervalWritesNoLine)
{
    settings->loggingInterval = 1.0;
    auto& lf = makeLog();
    lf.start();
    feed (lf, {}, 99);
    lf.stop();
    EXPECT_FALSE (lf.isActive());
    feed (lf, {}, 500);   // an idle log takes no values

    EXPECT_EQ (countDataLines (logFile()), 0);
    EXPECT_EQ (linesOf (logFile()).size(), 21);
    EXPECT_TRUE (notices.isEmpty());
}

TEST_F (LogFileTest, StartWhileOpenChangesNothing)
{
    settings->loggingInterval = 1.0;
    auto& lf = makeLog();
    lf.start();
    feed (lf, {}, 60);
    now += 5000;            // a new start would name a new file
    lf.start();             // and would reset the interval
    feed (lf, {}, 40);

    ASSERT_TRUE (waitForDataLines (logFile(), 1));
    EXPECT_EQ (lf.getLogFilePath(), logFile());
    EXPECT_EQ (logFolder.getNumberOfChildFiles (juce::File::findFiles), 1);
    EXPECT_EQ (linesOf (logFile()).size(), 22);
}

// Whole files, byte for byte.
TEST_F (LogFileTest, GoldenFiles)
{
    struct Case
    {
        const char* name;
        std::function<void (Settings&)> configure;
        Block block;
        std::string expected;
    };

    Block quiet;   // every value at or below the no-level mark
    quiet.cbsMin = quiet.cbsMax = quiet.cbsPeakAverage = -250.0f;
    quiet.bs1770Min = quiet.bs1770Max = quiet.longTerm = -200.0f;
    quiet.lra = -1.0f;
    std::fill (std::begin (quiet.peaks), std::end (quiet.peaks), -200.0f);
    std::fill (std::begin (quiet.reconstructed), std::end (quiet.reconstructed), -200.0f);
    quiet.numChannels = 6;

    Block surround;
    surround.numChannels = 8;
    surround.cbsMin = 1.5f;     // all above 0: the minimum stays at its start value 0
    surround.cbsMax = 3.25f;

    const Case cases[] = {
        { "default stereo, absolute",
          [] (Settings& s) { s.waveInDevice = "Monitor of NullA"; },
          Block {},
          crlfJoined ({
              "Kestal Audio Loudness Meter", "",
              "Audio input,Monitor of NullA",
              "Channel format,2.0", "",
              "Loudness scale,Absolute",
              "Loudness range,EBU +9 Scale", "",
              "CBS loudness gain,0 dB",
              "CBS loudness integration time,4 sec", "",
              "ITU BS.1770 type,BS.1770-2+",
              "ITU BS.1770 integration time,10 sec",
              "LRA integration time,300 sec", "",
              "PPM attack time,10 msec", "",
              "VU meter gain,0 dB", "",
              "Date,Time,CBS min,CBS max,CBS avg peak min,CBS avg peak max,L peak min,L peak max,R peak min,R peak max,"
              "L reconstructed peak,R reconstructed peak,BS.1770 min,BS.1770 max,BS.1770 long-term,LRA",
              "2017-09-05, 09:05:08, -30.00, -20.00, -25.00, -25.00, -6.00, -6.00, -7.00, -7.00, -5.50, -6.50, "
              "-200.00, -200.00, -23.00, 5.00" }) },

        { "5.1, relative at -23.1, a positive gain, every value at no level",
          [] (Settings& s)
          {
              s.channelCount = 6;
              s.setScaleMode (1);
              s.setReferenceLevel (-23.1f);
              s.cbsMeterGain = 2.5;
          },
          quiet,
          crlfJoined ({
              "Kestal Audio Loudness Meter", "",
              "Audio input,",
              "Channel format,5.1", "",
              "Loudness scale,Relative",
              "Loudness range,EBU +9 Scale",
              "Loudness reference level,-23.1 LKFS", "",
              "CBS loudness gain,+2.5 dB",
              "CBS loudness integration time,4 sec", "",
              "ITU BS.1770 type,BS.1770-2+",
              "ITU BS.1770 integration time,10 sec",
              "LRA integration time,300 sec", "",
              "PPM attack time,10 msec", "",
              "VU meter gain,0 dB", "",
              "Date,Time,CBS min,CBS max,CBS avg peak min,CBS avg peak max,Lf peak min,Lf peak max,Rf peak min,Rf peak max,"
              "C peak min,C peak max,LFE peak min,LFE peak max,Ls peak min,Ls peak max,Rs peak min,Rs peak max,"
              "Lf reconstructed peak,Rf reconstructed peak,C reconstructed peak,LFE reconstructed peak,"
              "Ls reconstructed peak,Rs reconstructed peak,BS.1770 min,BS.1770 max,BS.1770 long-term,LRA",
              "2017-09-05, 09:05:08, -200.00, -200.00, -200.00, -200.00, -200.00, -200.00, -200.00, -200.00, "
              "-200.00, -200.00, -200.00, -200.00, -200.00, -200.00, -200.00, -200.00, -200.00, -200.00, "
              "-200.00, -200.00, -200.00, -200.00, -200.00, -200.00, -200.00, 0.00" }) },

        { "7.1, relative at -23, BS.1770-1, +18 scale, negative and positive gains",
          [] (Settings& s)
          {
              s.channelCount = 8;
              s.setScaleMode (1);
              s.setReferenceLevel (-23.0f);
              s.cbsMeterGain = -3.0;
              s.vuMeterGain = 12.0;
              s.bs1770Mode = 0;
              s.scaleRange = 2;
              s.ppmAttackTime = 5;
              s.lraIntegrationTime = 10800.0;
              s.cbsPeakAveragingSeconds = 1.5;
          },
          surround,
          crlfJoined ({
              "Kestal Audio Loudness Meter", "",
              "Audio input,",
              "Channel format,7.1", "",
              "Loudness scale,Relative",
              "Loudness range,EBU +18 Scale",
              "Loudness reference level,-23 LKFS", "",
              "CBS loudness gain,-3 dB",
              "CBS loudness integration time,1.5 sec", "",
              "ITU BS.1770 type,BS.1770-1",
              "ITU BS.1770 integration time,10 sec",
              "LRA integration time,10800 sec", "",
              "PPM attack time,5 msec", "",
              "VU meter gain,+12 dB", "",
              "Date,Time,CBS min,CBS max,CBS avg peak min,CBS avg peak max,Lf peak min,Lf peak max,Rf peak min,Rf peak max,"
              "C peak min,C peak max,LFE peak min,LFE peak max,Ls peak min,Ls peak max,Rs peak min,Rs peak max,"
              "Lb peak min,Lb peak max,Rb peak min,Rb peak max,"
              "Lf reconstructed peak,Rf reconstructed peak,C reconstructed peak,LFE reconstructed peak,"
              "Ls reconstructed peak,Rs reconstructed peak,Lb reconstructed peak,Rb reconstructed peak,"
              "BS.1770 min,BS.1770 max,BS.1770 long-term,LRA",
              "2017-09-05, 09:05:08, 0.00, 3.25, -25.00, -25.00, -6.00, -6.00, -7.00, -7.00, -8.00, -8.00, "
              "-9.00, -9.00, -10.00, -10.00, -11.00, -11.00, -12.00, -12.00, -13.00, -13.00, "
              "-5.50, -6.50, -7.50, -8.50, -9.50, -10.50, -11.50, -12.50, -200.00, -200.00, -23.00, 5.00" }) },
    };

    for (const auto& c : cases)
    {
        settings.reset();   // writes its keys back: start each case from the defaults again
        Settings::getSettingsFile().deleteFile();
        settings = std::make_unique<Settings>();
        settings->loggingInterval = 1.0;
        c.configure (*settings);
        now = startTime;

        auto& lf = makeLog();
        lf.start();
        feed (lf, c.block, 100);
        ASSERT_TRUE (waitForDataLines (logFile(), 1)) << c.name;
        log.reset();

        juce::MemoryBlock bytes;
        ASSERT_TRUE (logFile().loadFileAsData (bytes));
        EXPECT_EQ (bytes.toString().toStdString(), c.expected) << c.name;

        // Every line ends in CR LF, and the data line is as wide as the column line.
        const auto lines = juce::StringArray::fromTokens (bytes.toString(), "\n", {});
        for (int i = 0; i < lines.size() - 1; ++i)
            EXPECT_TRUE (lines[i].endsWith ("\r")) << c.name << ", line " << i + 1;
        const auto fields = [] (const juce::String& l) { return juce::StringArray::fromTokens (l, ",", {}).size(); };
        EXPECT_EQ (fields (lines[lines.size() - 2]), fields (lines[lines.size() - 3])) << c.name;

        logFile().deleteFile();
    }
}

TEST_F (LogFileTest, IntervalFoldsMinimaAndMaxima)
{
    settings->loggingInterval = 1.0;
    auto& lf = makeLog();
    lf.start();

    Block loud;
    loud.cbsMin = -35.0f;  loud.cbsMax = -10.0f;  loud.cbsPeakAverage = -12.0f;
    loud.bs1770Min = -40.0f;  loud.bs1770Max = -15.0f;  loud.longTerm = -22.0f;  loud.lra = 0.0f;
    loud.peaks[0] = -1.0f;  loud.reconstructed[0] = 0.5f;
    Block soft;
    soft.cbsMin = -300.0f;  soft.cbsPeakAverage = -40.0f;  // a minimum below -200 logs as -200
    soft.bs1770Min = -41.0f;  soft.lra = 8.0f;  soft.longTerm = -24.0f;
    soft.peaks[1] = -60.0f;  soft.reconstructed[1] = -1.0f;

    feed (lf, loud, 30);
    feed (lf, soft, 40);
    feed (lf, loud, 30);
    ASSERT_TRUE (waitForDataLines (logFile(), 1));

    const auto lines = linesOf (logFile());
    EXPECT_EQ (lines[lines.size() - 2], "2017-09-05, 09:05:08, -200.00, -10.00, -40.00, -12.00, -6.00, -1.00, -60.00, -7.00, "
                                        "0.50, -1.00, -41.00, -15.00, -22.00, 8.00\r");
}

// Many records in a burst: what the writer cannot take is counted, never half written.
TEST_F (LogFileTest, BurstOfRecordsLosesOnlyWhatTheRingCannotHold)
{
    settings->loggingInterval = 1.0;
    auto& lf = makeLog();
    lf.start();
    constexpr int records = 200;
    feed (lf, {}, records * 100);

    const auto written = [&] { return countDataLines (logFile()) + (int) lf.getNumDroppedRecords(); };
    testwait::pollUntil ([&] { return written() >= records; }, testwait::guardMs, 10);

    EXPECT_EQ (written(), records);
    EXPECT_GE (countDataLines (logFile()), LogRecordRing::size - 1);

    juce::String previous;
    for (auto& line : linesOf (logFile()))
    {
        if (! line.startsWith ("2017"))
            continue;
        EXPECT_EQ (juce::StringArray::fromTokens (line, ",", {}).size(), 16) << line;
        EXPECT_GT (line.substring (0, 20).compare (previous), 0) << line;
        previous = line.substring (0, 20);
    }
}

// Start and stop from the message thread while the Processor thread feeds without pause.
TEST_F (LogFileTest, StartAndStopWhileBlocksKeepComing)
{
    settings->loggingInterval = 1.0;
    auto& lf = makeLog();
    std::atomic<bool> running { true };

    std::thread processor ([&]
    {
        const Block b;
        while (running)
            lf.addValues (b.cbsMin, b.cbsMax, b.cbsPeakAverage, b.peaks, b.bs1770Min, b.bs1770Max,
                          b.longTerm, b.lra, b.reconstructed, b.numChannels);
    });

    for (int i = 0; i < 20; ++i)
    {
        lf.start();
        juce::Thread::sleep (2);
        lf.stop();
    }

    running = false;
    processor.join();

    for (auto& line : linesOf (logFile()))
    {
        if (line.startsWith ("2017"))
        {
            EXPECT_EQ (juce::StringArray::fromTokens (line, ",", {}).size(), 16) << line;
        }
    }
}

// A file's rows are measured with the settings its header names. Settings change while metering
// is paused or stopped; when the next run begins under a header other than the open file's, the
// file ends and the run's rows go to a new one. Settings the header does not name change nothing.
TEST_F (LogFileTest, ARunUnderSettingsOtherThanTheHeaderNamesGoesToANewFile)
{
    using Change = std::function<void (Settings&)>;
    struct Case { const char* name; Change before, change; bool newFile; };
    const Case cases[] = {
        { "channel format 2.0 to 5.1", {}, [] (Settings& s) { s.channelCount = 6; }, true },
        { "another device", {}, [] (Settings& s) { s.waveInDevice = "Monitor of NullB"; }, true },
        { "relative scale", {}, [] (Settings& s) { s.setScaleMode (1); }, true },
        { "reference level, relative scale", [] (Settings& s) { s.setScaleMode (1); },
          [] (Settings& s) { s.setReferenceLevel (-23.0f); }, true },
        { "scale range", {}, [] (Settings& s) { s.scaleRange = 2; }, true },
        { "CBS gain", {}, [] (Settings& s) { s.cbsMeterGain = -2.5; }, true },
        { "CBS peak averaging time", {}, [] (Settings& s) { s.cbsPeakAveragingSeconds = 6.0; }, true },
        { "BS.1770 type", {}, [] (Settings& s) { s.bs1770Mode = 0; }, true },
        { "BS.1770 integration time", {}, [] (Settings& s) { s.bs1770IntegrationSeconds = 20.0; }, true },
        { "LRA integration time", {}, [] (Settings& s) { s.lraIntegrationTime = 600.0; }, true },
        { "PPM attack time", {}, [] (Settings& s) { s.ppmAttackTime = 5; }, true },
        { "VU gain", {}, [] (Settings& s) { s.vuMeterGain = 3.0; }, true },
        { "a slider dragged away and back", {},
          [] (Settings& s) { for (double gain : { 1.0, 2.0, 0.0 }) s.cbsMeterGain = gain; }, false },
        // Absolute values do not depend on the reference level, and the header does not name it.
        { "reference level, absolute scale", {}, [] (Settings& s) { s.setReferenceLevel (-23.0f); }, false },
        { "logging interval", {}, [] (Settings& s) { s.loggingInterval = 2.0; }, false },
        { "loudness alarm level", {}, [] (Settings& s) { s.loudnessAlarmLevel = 5.0; }, false },
        { "autostart", {}, [] (Settings& s) { s.autostart = 1; }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        settings.reset();
        Settings::getSettingsFile().deleteFile();
        settings = std::make_unique<Settings>();
        settings->loggingInterval = 1.0;
        if (c.before)
            c.before (*settings);
        now = startTime;
        auto& lf = makeLog();
        lf.start();
        feed (lf, {}, 60);              // part of an interval, under the first header

        c.change (*settings);
        now += 5000;                    // the next run begins a few seconds later
        lf.renewIfSettingsChanged();    // as the Processor does before the run's first block
        Block block;
        block.numChannels = settings->getChannelCount();
        feed (lf, block, 100);
        const auto latest = lf.getLogFilePath();
        ASSERT_TRUE (waitForDataLines (latest, 1));
        log.reset();

        const auto files = logFolder.findChildFiles (juce::File::findFiles, false);
        ASSERT_EQ (files.size(), c.newFile ? 2 : 1);
        for (const auto& file : files)
        {
            EXPECT_EQ (rowsNotMatchingTheirHeader (file), "");
            EXPECT_EQ (readLogBlocks (file).size(), 1u) << file.getFileName();
        }
        // The part of an interval measured before the change ends with the old file.
        EXPECT_EQ (countDataLines (logFile()), c.newFile ? 0 : 1);
        if (c.newFile)
        {
            EXPECT_NE (readLogBlocks (latest)[0].header, readLogBlocks (logFile())[0].header);
        }
        logFolder.deleteRecursively();
    }
}

// The settings page is shown while metering is paused: a slider dragged there sets fifty values
// one after another, here a second apart, so that a file begun at any of them would have a
// name of its own. The run that follows, when the meters are shown again, goes on in one new
// file, under the last value; the Processor renews the file once, as the run begins.
TEST_F (LogFileTest, ASliderDraggedWhilePausedGivesOneNewFileAtTheNextRun)
{
    detectSSE2();
    settings->loggingInterval = 1.0;
    auto& lf = makeLog();
    TestInput input;
    TestInputList inputs { &input };
    CountingDisplay display;
    input.setChannelMap (ChannelMap ("Test device", 2, 2));
    Processor processor (&lf, settings.get());
    processor.setInputList (&inputs);
    processor.setMeterDisplay (&display);
    processor.setNoticeHandler ([] (const juce::String& text) { ADD_FAILURE() << text; });

    const std::vector<float> samples (480, 0.25f);
    const float* channels[] = { samples.data(), samples.data() };
    int delivered = 0;
    const auto meterOneInterval = [&] (const juce::File& file, int lines)
    {
        for (int block = 0; block < 110; ++block)
        {
            now += 10;
            input.deliver (channels, 2, 480);
            ASSERT_TRUE (display.waitFor (++delivered));
        }
        ASSERT_TRUE (waitForDataLines (file, lines)) << file.getFileName();
    };

    ASSERT_TRUE (processor.startProcessing().wasOk());
    lf.start();
    meterOneInterval (logFile(), 1);

    processor.pause();
    for (int step = 1; step <= 50; ++step)
    {
        now += 1000;
        settings->vuMeterGain = 0.1 * step;
        // Whoever listens to the setting hears of it, as the settings page's controls do.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    ASSERT_TRUE (deliverPostedMessages()); // the last change heard too, however busy the machine
    processor.resume();
    const auto latest = lf.getLogFilePath();
    EXPECT_NE (latest, logFile());
    meterOneInterval (latest, 1);
    processor.stopProcessing();
    log.reset();

    const auto files = logFolder.findChildFiles (juce::File::findFiles, false);
    EXPECT_EQ (files.size(), 2);
    for (const auto& file : files)
    {
        EXPECT_EQ (readLogBlocks (file).size(), 1u) << file.getFileName();
        EXPECT_EQ (countDataLines (file), 1) << file.getFileName();
        EXPECT_EQ (rowsNotMatchingTheirHeader (file), "");
    }
    EXPECT_TRUE (readLogBlocks (logFile())[0].header.contains ("VU meter gain,0 dB"));
    EXPECT_TRUE (readLogBlocks (latest)[0].header.contains ("VU meter gain,+5 dB")) << "the last value";
}

// The file name has whole seconds: a new header within the second the file was named in goes
// into the same file, after the rows of the old one, and each row stays under its own header.
TEST_F (LogFileTest, ANewHeaderWithinTheSameSecondFollowsTheOldRows)
{
    settings->loggingInterval = 1.0;
    auto& lf = makeLog();
    lf.renewIfSettingsChanged();
    EXPECT_FALSE (lf.isActive()) << "no file open: nothing to renew, nothing opened";

    lf.start();
    feed (lf, {}, 150);
    ASSERT_TRUE (waitForDataLines (logFile(), 1));
    settings->channelCount = 8;
    now = startTime;                    // the clock still reads the file's second
    lf.renewIfSettingsChanged();
    Block surround;
    surround.numChannels = 8;
    feed (lf, surround, 100);
    ASSERT_TRUE (waitForDataLines (logFile(), 2));
    log.reset();

    EXPECT_EQ (logFolder.getNumberOfChildFiles (juce::File::findFiles), 1);
    const auto blocks = readLogBlocks (logFile());
    ASSERT_EQ (blocks.size(), 2u);
    EXPECT_EQ (blocks[0].rows.size(), 1);
    EXPECT_EQ (blocks[1].rows.size(), 1);
    EXPECT_TRUE (blocks[1].header.contains ("Channel format,7.1"));
    EXPECT_EQ (fieldsOf (blocks[1].rows[0]), 10 + 3 * 8);
    EXPECT_EQ (rowsNotMatchingTheirHeader (logFile()), "");
}

TEST_F (LogFileTest, OnlyTheLowerCaseFolderExists)
{
    ASSERT_TRUE (lowerCaseFolder.getChildFile ("older log.csv").create().wasOk());
    makeLog().start();

    EXPECT_TRUE (log->isActive());
    EXPECT_TRUE (logFolder.getChildFile ("older log.csv").existsAsFile());
    EXPECT_TRUE (logFile().existsAsFile());
    EXPECT_FALSE (lowerCaseFolder.exists());
    EXPECT_TRUE (notices.isEmpty());
}

TEST_F (LogFileTest, BothFoldersExist)
{
    ASSERT_TRUE (lowerCaseFolder.getChildFile ("older log.csv").create().wasOk());
    ASSERT_TRUE (logFolder.createDirectory().wasOk());
    makeLog().start();

    EXPECT_TRUE (logFile().existsAsFile());
    EXPECT_TRUE (lowerCaseFolder.getChildFile ("older log.csv").existsAsFile());
    EXPECT_EQ (logFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

// A file of the log folder's name belongs to the user: no log, a message, the file untouched.
TEST_F (LogFileTest, AFileStandsWhereTheFolderShouldBe)
{
    for (const bool withLowerCaseFolder : { false, true })
    {
        ASSERT_TRUE (documents.createDirectory().wasOk());
        ASSERT_TRUE (logFolder.replaceWithText ("the user's notes"));
        if (withLowerCaseFolder)
        {
            ASSERT_TRUE (lowerCaseFolder.createDirectory().wasOk());
        }

        auto& lf = makeLog();
        lf.start();
        feed (lf, {}, 200);

        EXPECT_FALSE (lf.isActive());
        EXPECT_EQ (notices, juce::StringArray ("Cannot create folder " + logFolder.getFullPathName()));
        EXPECT_EQ (logFolder.loadFileAsString(), "the user's notes");
        EXPECT_EQ (lowerCaseFolder.isDirectory(), withLowerCaseFolder);

        notices.clear();
        log.reset();
        documents.deleteRecursively();
    }
}

TEST_F (LogFileTest, ALogFileThatCannotBeOpenedLeavesTheLogIdle)
{
    ASSERT_TRUE (logFile().createDirectory().wasOk());   // a folder where the file should go
    auto& lf = makeLog();
    lf.start();
    feed (lf, {}, 2000);

    EXPECT_FALSE (lf.isActive());
    EXPECT_EQ (notices, juce::StringArray ("Cannot open file " + logFile().getFullPathName()));
    EXPECT_EQ (logFile().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // Once the way is clear, the next start logs.
    logFile().deleteRecursively();
    now = startTime;
    lf.start();
    EXPECT_TRUE (lf.isActive());
    EXPECT_TRUE (logFile().existsAsFile());
    EXPECT_EQ (notices.size(), 1);
}

TEST_F (LogFileTest, FollowsTheDesktopsDocumentsFolder)
{
    const auto elsewhere = home.getChildFile ("Dokumente");
    ASSERT_TRUE (elsewhere.createDirectory().wasOk());
    const auto userDirs = home.getChildFile (".config/user-dirs.dirs");
    ASSERT_TRUE (userDirs.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (userDirs.replaceWithText ("XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"));

    makeLog().start();
    EXPECT_TRUE (elsewhere.getChildFile ("Kestal Audio Loudness Meter").getChildFile (startFileName).existsAsFile());
}

// The documents folder on a small disk of its own, which a test fills and empties: the kernel's
// own "no space left" for every write, while files can still be made. Write failures are told
// from the writer thread, so the notices are kept under a lock here.
class LogFileOnAFullDiskTest : public LogFileTest
{
protected:
    void SetUp() override
    {
        LogFileTest::SetUp();
        disk = std::make_unique<SmallDisk> (documents);
        KESTAL_REQUIRE_SMALL_DISK (*disk);
        settings->loggingInterval = 1.0;
    }

    void TearDown() override
    {
        LogFileTest::TearDown();
        disk.reset();
    }

    LogFile& makeLogOnTheSmallDisk()
    {
        auto& lf = makeLog();
        lf.setNoticeHandler ([this] (const juce::String& text)
        {
            const juce::ScopedLock guard (noticeLock);
            toldFromAnyThread.add (text);
        });
        return lf;
    }

    juce::StringArray told()
    {
        const juce::ScopedLock guard (noticeLock);
        return toldFromAnyThread;
    }

    juce::StringArray cannotWriteTo (const juce::File& file, int times = 1)
    {
        juce::StringArray expected;
        for (int i = 0; i < times; ++i)
            expected.add ("Cannot write to " + file.getFullPathName());
        return expected;
    }

    // The data lines that have their line end: a line the writer is cutting back is not one.
    static int wholeDataLines (const juce::File& file)
    {
        const auto text = file.loadFileAsString();
        int n = 0;
        for (auto& line : juce::StringArray::fromTokens (text.substring (0, text.lastIndexOf ("\n") + 1), "\n", {}))
            n += line.startsWith ("2017-") ? 1 : 0;
        return n;
    }

    // One interval of blocks, which makes record number `records` + 1; waits until the writer
    // has written that record's line or lost it.
    bool logOneInterval (LogFile& lf)
    {
        feed (lf, {}, 100);
        ++records;
        return testwait::pollUntil ([&] { return wholeDataLines (logFile()) + (int) lf.getNumLostLines() == records; },
                                    testwait::guardMs, 10);
    }

    // The date and time that start a record's line: each record closes one second of blocks.
    static juce::String timeOfRecord (int record)
    {
        return juce::Time (startTime + 1000 * (juce::int64) record).formatted ("%Y-%m-%d, %H:%M:%S");
    }

    static juce::StringArray timesOf (const juce::StringArray& rows)
    {
        juce::StringArray times;
        for (auto& row : rows)
            times.add (row.substring (0, 20));
        return times;
    }

    std::unique_ptr<SmallDisk> disk;
    int records = 0;
    juce::CriticalSection noticeLock;
    juce::StringArray toldFromAnyThread;
};

// Logging started while the documents folder is full: the user is told once, the file takes no
// part of the header, and once there is room the next line arrives under the whole header.
TEST_F (LogFileOnAFullDiskTest, StartedOnAFullDiskTheLinesFollowTheirWholeHeaderOnceThereIsRoom)
{
    disk->fill();
    auto& lf = makeLogOnTheSmallDisk();
    lf.start();
    EXPECT_TRUE (lf.isActive()) << "metering logs on, to write again once it can";
    EXPECT_EQ (told(), cannotWriteTo (logFile()));
    EXPECT_EQ (logFile().getSize(), 0);

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (logOneInterval (lf));
    EXPECT_EQ (lf.getNumLostLines(), 3u);
    EXPECT_EQ (logFile().getSize(), 0) << "no header without its lines' room";

    disk->makeRoom();
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE (logOneInterval (lf));
    EXPECT_EQ (lf.getNumLostLines(), 3u);
    EXPECT_EQ (told(), cannotWriteTo (logFile())) << "told once, not for every line";

    // The header that a start with room writes, a few seconds on, in a file of its own.
    lf.stop();
    now += 5000;
    lf.start();
    lf.stop();
    const auto withRoom = lf.getLogFilePath();
    ASSERT_NE (withRoom, logFile());
    const auto header = withRoom.loadFileAsString();
    ASSERT_TRUE (header.endsWith ("LRA\r\n")) << header;

    const auto text = logFile().loadFileAsString();
    EXPECT_TRUE (text.startsWith (header)) << text;
    const auto blocks = readLogBlocks (logFile());
    ASSERT_EQ (blocks.size(), 1u);
    EXPECT_EQ (timesOf (blocks[0].rows), juce::StringArray (timeOfRecord (4), timeOfRecord (5)));
    EXPECT_EQ (rowsNotMatchingTheirHeader (logFile()), "");
    EXPECT_TRUE (text.endsWith ("\r\n"));
}

// The disk fills while the log runs: the lines made while it is full are lost, each whole (the
// one the disk filled in is cut back), and every line after room comes back is written. A new
// spell of failures after lines were written again is told again.
TEST_F (LogFileOnAFullDiskTest, ADiskThatFillsMidRunLosesOnlyTheLinesMadeWhileFull)
{
    auto& lf = makeLogOnTheSmallDisk();
    lf.start();
    juce::StringArray expectedTimes;
    const auto logAndNote = [&]
    {
        const auto before = wholeDataLines (logFile());
        ASSERT_TRUE (logOneInterval (lf));
        if (wholeDataLines (logFile()) > before)
            expectedTimes.add (timeOfRecord (records));
    };

    for (int i = 0; i < 2; ++i)
        logAndNote();
    EXPECT_EQ (expectedTimes.size(), 2);

    // The file's last block of the disk still takes lines until one reaches past it.
    disk->fill();
    while (lf.getNumLostLines() == 0 && records < 200)
        logAndNote();
    ASSERT_EQ (lf.getNumLostLines(), 1u);
    // The disk filled within that line, which is cut back to the line before.
    EXPECT_TRUE (logFile().loadFileAsString().endsWith ("\r\n"));
    EXPECT_EQ (rowsNotMatchingTheirHeader (logFile()), "");
    for (int i = 0; i < 3; ++i)
        logAndNote();
    EXPECT_EQ (lf.getNumLostLines(), 4u) << "lines of the same length find no room either";
    EXPECT_EQ (told(), cannotWriteTo (logFile()));

    disk->makeRoom();
    const int firstWithRoom = records + 1;
    for (int i = 0; i < 3; ++i)
        logAndNote();
    EXPECT_EQ (lf.getNumLostLines(), 4u);
    EXPECT_TRUE (expectedTimes.contains (timeOfRecord (firstWithRoom)));

    const auto blocks = readLogBlocks (logFile());
    ASSERT_EQ (blocks.size(), 1u);
    EXPECT_EQ (timesOf (blocks[0].rows), expectedTimes);
    EXPECT_EQ (blocks[0].rows.size(), records - 4);
    EXPECT_EQ (rowsNotMatchingTheirHeader (logFile()), "") << "no line cut in two";
    EXPECT_TRUE (logFile().loadFileAsString().endsWith ("\r\n"));

    // Full again after lines were written: a new spell, told again.
    disk->fill();
    while (lf.getNumLostLines() == 4 && records < 400)
        logAndNote();
    EXPECT_EQ (told(), cannotWriteTo (logFile(), 2));
    EXPECT_EQ (rowsNotMatchingTheirHeader (logFile()), "");
}

// A log that ends before its header could be written leaves no empty file behind.
TEST_F (LogFileOnAFullDiskTest, ALogStoppedBeforeItsHeaderCouldBeWrittenLeavesNoFile)
{
    disk->fill();
    auto& lf = makeLogOnTheSmallDisk();
    lf.start();
    ASSERT_TRUE (logOneInterval (lf));
    lf.stop();

    EXPECT_FALSE (logFile().exists());
    EXPECT_TRUE (logFolder.isDirectory());
    EXPECT_EQ (told(), cannotWriteTo (logFile()));
}
