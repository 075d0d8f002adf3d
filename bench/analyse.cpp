// kestal-bench analyse FILE...: the file analysis as the program runs it (the analysis file
// list, its threads and the analysis log) without a display, one file after another, with the
// wall time, the CPU time of the whole process and the log row of each file.

#include "bench/Bench.h"

#include "analysis/engine/AnalysisFileList.h"
#include "analysis/readers/AudioFormatWMF.h"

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

juce::String lastLine(const juce::File& file)
{
    auto lines = juce::StringArray::fromLines(file.loadFileAsString());
    lines.removeEmptyStrings();
    return lines.isEmpty() ? juce::String() : lines[lines.size() - 1];
}

/** Runs the message loop until the list has nothing under analysis. */
void waitWhileAnalysing(const AnalysisFileList& list)
{
    while (list.getCurrentFile() != nullptr)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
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
    formats.registerBasicFormats();
    formats.registerFormat(new AudioFormatWMF(), false);

    std::atomic<float> referenceOffset{0.0f};
    juce::Value loudnessAlarm(2.0), peakAlarm(-3.0), integrationSeconds(10.0);
    AnalysisFileList list(&referenceOffset, &loudnessAlarm, &peakAlarm, &integrationSeconds);
    list.setFormats(&formats);
    list.getLog().setNoticeHandler([](const juce::String& text) { std::fprintf(stderr, "notice: %s\n", text.toRawUTF8()); });

    int status = 0;
    for (const auto& path : args)
    {
        const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(path));
        const auto logFile = AnalysisLog::defaultLogFile();
        const auto rowsBefore = logFile.loadFileAsString();
        const auto wallStart = std::chrono::steady_clock::now();
        const double cpuStart = processCpuSeconds();

        const auto analysed = list.addFile(file);
        if (analysed == nullptr)
        {
            std::fprintf(stderr, "%s: not added (missing, a folder, or listed already)\n", path.c_str());
            status = 1;
            continue;
        }
        waitWhileAnalysing(list);

        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        const double cpu = processCpuSeconds() - cpuStart;
        const auto row = logFile.loadFileAsString() != rowsBefore ? lastLine(logFile) : juce::String("(no new row)");
        std::printf("{\"file\": \"%s\", \"finished\": %s, \"wall_s\": %.3f, \"cpu_s\": %.3f, \"peak_rss_mb\": %ld}\n%s\n",
                    path.c_str(), analysed->isFinished() ? "true" : "false", wall, cpu, peakResidentMegabytes(),
                    row.toRawUTF8());
        std::fflush(stdout);
        if (!analysed->isFinished())
            status = 1;
    }
    return status;
}

const bench::CommandRegistrar analyseCommand("analyse", "analyse FILE...   the file analysis of each file: times and log row",
                                             analyse);
} // namespace
