// kestal-bench analyse FILE...: the file analysis as the program runs it (the analysis file
// list, its threads and the analysis log) without a display, one file after another, with the
// wall time, the CPU time of the whole process and the log row of each file, and on standard
// error why a file was refused.

#include "bench/Bench.h"

#include "analysis/engine/AnalysisFileList.h"
#include "analysis/readers/FileFormats.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>
#include <sys/resource.h>

namespace
{
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long peakResidentMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

/** Times each file of the list from the moment it becomes the file under analysis to the
    moment the list moves on, and ends the message loop once the list is idle. */
class Stopwatch : public juce::ChangeListener
{
public:
    struct Lap
    {
        AnalysisFile::Ptr file;
        double wall = 0.0, cpu = 0.0;
        long peakMegabytes = 0;
    };

    explicit Stopwatch(AnalysisFileList& l) : list(l)
    {
        list.addChangeListener(this);
        begin();
    }
    ~Stopwatch() override { list.removeChangeListener(this); }

    void changeListenerCallback(juce::ChangeBroadcaster*) override
    {
        if (list.getCurrentFile() == running)
            return;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        laps.push_back({running, wall, processCpuSeconds() - cpuStart, peakResidentMegabytes()});
        begin();
        if (running == nullptr)
            juce::MessageManager::getInstance()->stopDispatchLoop();
    }

    std::vector<Lap> laps;

private:
    void begin()
    {
        running = list.getCurrentFile();
        wallStart = std::chrono::steady_clock::now();
        cpuStart = processCpuSeconds();
    }

    AnalysisFileList& list;
    AnalysisFile::Ptr running;
    std::chrono::steady_clock::time_point wallStart;
    double cpuStart = 0.0;
};

/** The log row whose Name is the file, or a note that there is none. */
juce::String rowOf(const juce::File& file)
{
    juce::StringArray lines;
    lines.addTokens(AnalysisLog::defaultLogFile().loadFileAsString(), "\r\n", "\"");
    for (const auto& line : lines)
        if (line.startsWith(analysislog::quotedField(file.getFullPathName()) + ","))
            return line;
    return "(no row: not finished, or this content was logged before)";
}

int analyse(const std::vector<std::string>& args)
{
    if (args.empty())
    {
        std::fprintf(stderr, "usage: kestal-bench analyse FILE...\n");
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI messageThread;
    juce::AudioFormatManager formats;
    registerFileFormats(formats);

    std::atomic<float> referenceOffset{0.0f};
    juce::Value loudnessAlarm(2.0), peakAlarm(-3.0), integrationSeconds(10.0);
    AnalysisFileList list(&referenceOffset, &loudnessAlarm, &peakAlarm, &integrationSeconds);
    list.setFormats(&formats);
    list.getLog().setNoticeHandler([](const juce::String& text) { std::fprintf(stderr, "notice: %s\n", text.toRawUTF8()); });

    int status = 0;
    for (const auto& path : args)
        if (list.addFile(juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(path))) == nullptr)
        {
            std::fprintf(stderr, "%s: not added (missing, a folder, or listed already)\n", path.c_str());
            status = 1;
        }
    Stopwatch stopwatch(list); // the first file started as it was added: a moment ago
    if (list.getCurrentFile() != nullptr)
        juce::MessageManager::getInstance()->runDispatchLoop();

    for (const auto& lap : stopwatch.laps)
    {
        std::printf("{\"file\": \"%s\", \"finished\": %s, \"wall_s\": %.3f, \"cpu_s\": %.3f, \"peak_rss_mb\": %ld}\n%s\n",
                    lap.file->file.getFullPathName().toRawUTF8(), lap.file->isFinished() ? "true" : "false", lap.wall,
                    lap.cpu, lap.peakMegabytes, rowOf(lap.file->file).toRawUTF8());
        if (!lap.file->isFinished())
        {
            const auto reason = lap.file->getRefusal();
            std::fprintf(stderr, "%s: refused: %s\n", lap.file->file.getFullPathName().toRawUTF8(),
                         reason.isNotEmpty() ? reason.toRawUTF8() : "stopped before its end");
            status = 1;
        }
    }
    std::fflush(stdout);
    return status;
}

const bench::CommandRegistrar analyseCommand("analyse", "analyse FILE...   the file analysis of each file: times and log row",
                                             analyse);
} // namespace
