// kestal-bench analysis-ui FILE: how the analysis page bears a long analysis, on a display.
//   1. The file analysed headless, as `analyse` does: the wall time to beat.
//   2. The file analysed with the page shown on it: the wall time, the message thread's
//      longest stall (the lateness of a 10 ms timer), and how often the waveforms repainted.
//   3. A thousand files dropped on the page at once: how long the drop held the message thread,
//      and its longest stall while the list works through them.
// kestal-bench watch-folder [N [S]]: a watched folder that holds N short files (10,000 unless
//   told) when watching starts, without a page: how long listing them held the message thread,
//   its longest stall (the ticks, and what else runs then) while every file waits to stop
//   changing, and its longest stall over the next S seconds (20 unless told) while the files'
//   analyses finish and the list of all N is stored after the finishes.
// One JSON line per stage. The settings and logs go to a private home, never the user's.

#include "bench/Bench.h"

#include "analysis/engine/AnalysisFileList.h"
#include "analysis/readers/FileFormats.h"
#include "analysis/tab/FileAnalysisTab.h"
#include "analysis/tab/FileListBox.h"
#include "analysis/tab/Waveform.h"
#include "engine/livelog/LogFile.h"
#include "engine/processor/Processor.h"
#include "engine/settings/Settings.h"
#include "ui/lookandfeel/MeterLookAndFeel.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <time.h>

namespace
{
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/** The processor time the calling thread has used, in milliseconds. */
double threadCpuMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1.0e6;
}

/** A 10 ms timer on the message thread: how late its callbacks come is how long the thread
    was kept from its messages. On a busy machine that includes the time the thread waited for
    a processor; the processor time it used between two callbacks (its longest busy stretch)
    is what the program itself did. */
class StallMeter : private juce::Timer
{
public:
    static constexpr int periodMs = 10;

    StallMeter() { startTimer(periodMs); }
    ~StallMeter() override { stopTimer(); }

    void reset()
    {
        last = Clock::now();
        lastCpuMs = threadCpuMs();
        worstMs = 0.0;
        worstBusy = 0.0;
    }
    double worst() const { return worstMs; }
    double worstBusyMs() const { return worstBusy; }

private:
    void timerCallback() override
    {
        const auto now = Clock::now();
        const double cpuMs = threadCpuMs();
        worstMs = juce::jmax(worstMs, std::chrono::duration<double, std::milli>(now - last).count() - periodMs);
        worstBusy = juce::jmax(worstBusy, cpuMs - lastCpuMs);
        last = now;
        lastCpuMs = cpuMs;
    }

    Clock::time_point last = Clock::now();
    double lastCpuMs = threadCpuMs();
    double worstMs = 0.0;
    double worstBusy = 0.0;
};

/** Without a JUCE application nobody replaces Xlib's error handler, which ends the process on
    any X error; without a window manager JUCE sets a property of an atom nobody made, which X
    refuses, harmlessly. libX11 is loaded here as JUCE loads it, and the handler set to drop. */
void ignoreXErrors()
{
    using Handler = int (*)(void*, void*);
    static void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11 == nullptr)
        return;
    if (auto* set = reinterpret_cast<Handler (*)(Handler)>(dlsym(x11, "XSetErrorHandler")))
        set([](void*, void*) { return 0; });
}

bool runUntil(const std::function<bool()>& condition, double timeoutSeconds)
{
    const auto start = Clock::now();
    while (!condition())
    {
        if (secondsSince(start) > timeoutSeconds)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

/** The program's wiring, as the application makes it. */
struct Program
{
    Program()
    {
        registerFileFormats(processor.getFormats());
        settings.analysisFiles.setProcessor(&processor);
    }
    Settings settings;
    LogFile log{&settings};
    Processor processor{&log, &settings};
    AnalysisFileList& list = settings.analysisFiles;
};

/** Analyses one file with or without the page; the wall time from adding it to its end. */
struct Run
{
    double wallSeconds = 0.0;
    double worstStallMs = 0.0;       // from adding the file to its end
    double worstSteadyStallMs = 0.0; // from a second after adding it: the run itself
    double waveformRepaintsPerSecond = 0.0;
    bool finished = false;
};

/** The paints of the busiest waveform strip. */
int waveformPaints(FileAnalysisTab& page)
{
    int n = 0;
    for (int i = 0; i < FileAnalysisTab::numWaveforms; ++i)
        n = juce::jmax(n, page.getWaveform(i).getPaintCount());
    return n;
}

Run analyse(const juce::File& file, bool withPage)
{
    Program program;
    program.list.getLog().setNoticeHandler([](const juce::String&) {});
    std::unique_ptr<FileAnalysisTab> page;
    if (withPage)
    {
        page = std::make_unique<FileAnalysisTab>(program.settings, program.processor);
        page->setBounds(0, 0, 720, 600);
        page->addToDesktop(0);
        page->setVisible(true);
        runUntil([&] { return page->isShowing(); }, 5.0);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
    }
    StallMeter stalls;
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    Run run;
    const auto start = Clock::now();
    stalls.reset();
    if (page != nullptr)
        page->getListBox().filesDropped({file.getFullPathName()}, 0, 0);
    else
        program.list.addFile(file);
    const auto added = program.list.getFile(0);
    const int paintsBefore = page != nullptr ? waveformPaints(*page) : 0;
    const auto idle = [&] { return program.list.getCurrentFile() == nullptr; };
    runUntil(idle, 1.0);
    const double startStallMs = stalls.worst();
    stalls.reset();
    run.finished = added != nullptr && runUntil(idle, 3600.0) && added->isFinished();
    run.wallSeconds = secondsSince(start);
    run.worstSteadyStallMs = stalls.worst();
    run.worstStallMs = juce::jmax(startStallMs, run.worstSteadyStallMs);
    if (page != nullptr)
        run.waveformRepaintsPerSecond = double(waveformPaints(*page) - paintsBefore) / run.wallSeconds;
    return run;
}

/** Ten milliseconds of tone each, written once by a JUCE writer and copied; their paths. */
juce::StringArray makeShortFiles(const juce::File& folder, int count)
{
    juce::StringArray paths;
    const auto first = folder.getChildFile("file 00000.wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::FileOutputStream(first), 48000.0, 2, 16, {}, 0));
        juce::AudioBuffer<float> buffer(2, 480);
        for (int i = 0; i < 480; ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample(c, i, 0.1f * std::sin(float(i) * 0.13f));
        writer->writeFromAudioSampleBuffer(buffer, 0, 480);
    }
    paths.add(first.getFullPathName());
    for (int i = 1; i < count; ++i)
    {
        const auto copy = folder.getChildFile("file " + juce::String(i).paddedLeft('0', 5) + ".wav");
        first.copyFileTo(copy);
        paths.add(copy.getFullPathName());
    }
    return paths;
}

/** Drops many short files on the page at once. */
void dropMany(const juce::File& folder, int count)
{
    Program program;
    program.list.getLog().setNoticeHandler([](const juce::String&) {});
    FileAnalysisTab page(program.settings, program.processor);
    page.setBounds(0, 0, 720, 600);
    page.addToDesktop(0);
    page.setVisible(true);
    runUntil([&] { return page.isShowing(); }, 5.0);

    const auto paths = makeShortFiles(folder, count);
    StallMeter stalls;
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    stalls.reset();
    const auto start = Clock::now();
    page.getListBox().filesDropped(paths, 10, 10);
    const double dropSeconds = secondsSince(start);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    const bool done = runUntil([&] { return program.list.getCurrentFile() == nullptr; }, 600.0);
    std::printf("{\"stage\": \"drop\", \"files\": %d, \"listed\": %d, \"drop_ms\": %.1f, \"worst_stall_ms\": %.1f, "
                "\"all_analysed\": %s, \"wall_s\": %.2f}\n",
                count, program.list.getNumFiles(), dropSeconds * 1000.0, stalls.worst(), done ? "true" : "false",
                secondsSince(start));
}

int analysisUi(const std::vector<std::string>& args)
{
    if (args.empty())
    {
        std::fprintf(stderr, "usage: kestal-bench analysis-ui FILE [FILES_TO_DROP]\n");
        return 2;
    }
    if (juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isEmpty())
    {
        std::fprintf(stderr, "analysis-ui needs a display (DISPLAY)\n");
        return 2;
    }
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(args[0]));
    const int toDrop = args.size() > 1 ? std::atoi(args[1].c_str()) : 1000;

    // A private home: the settings store writes its file there, and the analysis log too.
    const auto home = juce::File::createTempFile("kestal-bench-home");
    home.createDirectory();
    setenv("HOME", home.getFullPathName().toRawUTF8(), 1);

    int status = 0;
    {
        juce::ScopedJuceInitialiser_GUI messageThread;
        ignoreXErrors();
        MeterLookAndFeel lookAndFeel;
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);

        const auto report = [&](const char* stage, const Run& run) {
            std::printf("{\"stage\": \"%s\", \"finished\": %s, \"wall_s\": %.3f, \"worst_stall_ms\": %.1f, "
                        "\"worst_stall_after_first_second_ms\": %.1f, \"strip_repaints_per_s\": %.1f}\n",
                        stage, run.finished ? "true" : "false", run.wallSeconds, run.worstStallMs,
                        run.worstSteadyStallMs, run.waveformRepaintsPerSecond);
            std::fflush(stdout);
            if (!run.finished)
                status = 1;
        };
        const auto headless = analyse(file, false);
        report("headless", headless);
        const auto shown = analyse(file, true);
        report("page", shown);
        const auto again = analyse(file, false);
        report("headless again", again);
        std::printf("{\"stage\": \"slowdown\", \"page_vs_headless_percent\": %.1f}\n",
                    100.0 * (shown.wallSeconds / (0.5 * (headless.wallSeconds + again.wallSeconds)) - 1.0));

        const auto folder = home.getChildFile("many");
        folder.createDirectory();
        dropMany(folder, toDrop);
        std::fflush(stdout);
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }
    home.deleteRecursively();
    return status;
}

/** Counts the list's finished analyses, from its change messages: each move to the next file
    follows the end of the one before. */
class FinishCounter : private juce::ChangeListener
{
public:
    explicit FinishCounter(AnalysisFileList& l) : list(l), last(l.getCurrentFile()) { list.addChangeListener(this); }
    ~FinishCounter() override { list.removeChangeListener(this); }
    int count() const { return finished; }

private:
    void changeListenerCallback(juce::ChangeBroadcaster*) override
    {
        const auto now = list.getCurrentFile();
        if (now != last && last != nullptr && last->isFinished())
            ++finished;
        last = now;
    }

    AnalysisFileList& list;
    AnalysisFile::Ptr last;
    int finished = 0;
};

/** How many times the file at a path has been replaced since the count began: each store of
    the list renames a new file over it, which gives it a new inode. */
class ReplacementCounter
{
public:
    explicit ReplacementCounter(const juce::File& f) : path(f.getFullPathName().toStdString()), inode(inodeNow()) {}
    void look()
    {
        const auto now = inodeNow();
        if (now != inode && now != 0)
            ++replaced;
        inode = now;
    }
    int count() const { return replaced; }

private:
    ino_t inodeNow() const
    {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
    }

    std::string path;
    ino_t inode;
    int replaced = 0;
};

/** After the files have settled, the files' analyses go on finishing and the list of all of
    them is stored after each finish: the message thread's longest stall over `seconds`. */
void followFinishes(Program& program, int count, double seconds)
{
    StallMeter stalls;
    FinishCounter finishes(program.list);
    ReplacementCounter stores(program.settings.getStoreFile());
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    stalls.reset();
    const auto start = Clock::now();
    runUntil([&] {
        stores.look();
        return secondsSince(start) >= seconds || program.list.isIdle();
    }, seconds + 1.0);
    std::printf("{\"stage\": \"finish\", \"files\": %d, \"listed\": %d, \"followed_s\": %.2f, \"finished\": %d, "
                "\"stores\": %d, \"all_analysed\": %s, \"worst_stall_while_finishing_ms\": %.1f, "
                "\"longest_busy_while_finishing_ms\": %.1f}\n",
                count, program.list.getNumFiles(), secondsSince(start), finishes.count(), stores.count(),
                program.list.isIdle() ? "true" : "false", stalls.worst(), stalls.worstBusyMs());
}

/** Starts watching a folder of `count` short files and follows the list until none waits, then
    while files finish. */
void watchMany(const juce::File& folder, int count, double finishSeconds)
{
    makeShortFiles(folder, count);
    Program program;
    program.list.getLog().setNoticeHandler([](const juce::String&) {});
    StallMeter stalls;
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    stalls.reset();
    const auto start = Clock::now();
    program.settings.folderWatch = folder.getFullPathName();
    program.settings.folderWatchEnabled = 1;
    const bool listed = runUntil([&] { return program.list.getNumFiles() == count; }, 600.0);
    const double listedSeconds = secondsSince(start);
    const double listingStallMs = stalls.worst();

    // From here on the message thread's work is the timer's: the settle pass at each tick.
    stalls.reset();
    const auto noneWaits = [&] {
        for (int i = 0; i < program.list.getNumFiles(); ++i)
            if (program.list.isSettling(program.list.getFile(i).get()))
                return false;
        return true;
    };
    const bool settled = listed && runUntil(noneWaits, 600.0);
    std::printf("{\"stage\": \"watch\", \"files\": %d, \"listed\": %d, \"listed_s\": %.2f, "
                "\"listing_stall_ms\": %.1f, \"all_settled\": %s, \"settled_s\": %.2f, \"worst_stall_while_settling_ms\": %.1f}\n",
                count, program.list.getNumFiles(), listedSeconds, listingStallMs, settled ? "true" : "false",
                secondsSince(start), stalls.worst());
    std::fflush(stdout);
    if (settled)
        followFinishes(program, count, finishSeconds);
    program.list.stopAnalysis();
}

int watchFolder(const std::vector<std::string>& args)
{
    const int count = args.empty() ? 10000 : std::atoi(args[0].c_str());
    const double finishSeconds = args.size() > 1 ? std::atof(args[1].c_str()) : 20.0;
    if (count < 1 || !(finishSeconds > 0.0))
    {
        std::fprintf(stderr, "usage: kestal-bench watch-folder [N [SECONDS]]\n");
        return 2;
    }
    const auto home = juce::File::createTempFile("kestal-bench-home");
    home.createDirectory();
    setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    {
        juce::ScopedJuceInitialiser_GUI messageThread;
        const auto folder = home.getChildFile("watched");
        folder.createDirectory();
        watchMany(folder, count, finishSeconds);
        std::fflush(stdout);
    }
    home.deleteRecursively();
    return 0;
}

const bench::CommandRegistrar watchFolderCommand(
    "watch-folder", "watch-folder [N [S]]  a watched folder of N files: the message thread's stalls as they settle, then S s of finishes",
    watchFolder);

const bench::CommandRegistrar analysisUiCommand(
    "analysis-ui", "analysis-ui FILE [N]   the analysis page on a display: stalls, repaints, slowdown, a drop of N files",
    analysisUi);
} // namespace
