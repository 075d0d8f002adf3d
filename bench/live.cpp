// `kestal-bench live`: meters a device the way the program does, from the command line.
//
//   kestal-bench live --input NAME --seconds S [--channels 2|6|8]
//   kestal-bench live --list
//
// The device is selected and opened through the input list with the user's settings (so its
// stored channel map applies and failures read as the program shows them); the Processor meters
// it, and every second one JSON line gives the six meters' current values. The selection and
// the channel format are put back afterwards, so the program's own choice stays as it was.

#include "bench/Bench.h"
#include "engine/input/AudioInputList.h"
#include "engine/processor/Meter.h"
#include "engine/processor/Processor.h"
#include "engine/settings/Settings.h"
#include "filters/Filter.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

namespace
{
struct LiveOptions
{
    bool list = false;
    juce::String input;
    int seconds = 0;
    std::optional<int> channels;
};

void printUsage()
{
    std::printf("usage: kestal-bench live --input NAME --seconds S [--channels 2|6|8]\n"
                "       kestal-bench live --list\n");
}

std::optional<LiveOptions> parseOptions(const std::vector<std::string>& args)
{
    LiveOptions options;
    bool named = false;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--list")
            options.list = true;
        else if (arg == "--input" && hasValue)
        {
            options.input = juce::String::fromUTF8(args[++i].c_str());
            named = true;
        }
        else if (arg == "--seconds" && hasValue)
            options.seconds = std::atoi(args[++i].c_str());
        else if (arg == "--channels" && hasValue)
            options.channels = std::atoi(args[++i].c_str());
        else
            return std::nullopt;
    }
    if (options.list)
        return options;
    if (!named || options.seconds <= 0)
        return std::nullopt;
    if (options.channels && *options.channels != 2 && *options.channels != 6 && *options.channels != 8)
        return std::nullopt;
    return options;
}

/** The settings store with the run's selection, giving the user's own back when it ends. */
class BorrowedSettings
{
public:
    BorrowedSettings(const juce::String& device, std::optional<int> channels)
        : storedDevice(settings.waveInDevice.getValue()), storedChannels(settings.channelCount.getValue())
    {
        if (device.isNotEmpty())
            settings.waveInDevice = device;
        if (channels)
            settings.channelCount = *channels;
    }

    ~BorrowedSettings()
    {
        settings.waveInDevice = storedDevice;
        settings.channelCount = storedChannels;
    }

    Settings settings;

private:
    juce::var storedDevice;
    juce::var storedChannels;
};

/** The menu of the settings page's "Audio Device" row: an empty text is a separator there. */
int printDeviceMenu(AudioInputList& inputs)
{
    juce::StringArray names;
    juce::Array<juce::var> values;
    inputs.fillDeviceList(names, values);
    for (const juce::String& name : names)
        std::printf("%s\n", name.isEmpty() ? "--------" : name.toRawUTF8());
    return 0;
}

/** A dB value, or null where the meter shows nothing (-200 dB or no loudness yet). */
std::string number(float value)
{
    if (!(value > kestal::noLevel))
        return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
    return text;
}

std::string perChannel(const Meter& meter, int channels)
{
    std::string list = "[";
    for (int c = 0; c < channels; ++c)
        list += (c > 0 ? ", " : "") + number(meter.getValue(c));
    return list + "]";
}

void printMeters(const Processor& processor, int second, int channels)
{
    const Meter& loudness = *processor.getMeter(2);
    std::printf("{\"t\": %d, \"cbs\": %s, \"momentary\": %s, \"bs1770\": %s, \"integrated\": %s, "
                "\"vu\": %s, \"ppm\": %s, \"true_peak\": %s}\n",
                second, number(processor.getMeter(0)->getValue(0)).c_str(),
                number(processor.getMeter(1)->getValue(0)).c_str(), number(loudness.getValue(0)).c_str(),
                number(loudness.getPeak2(0)).c_str(), perChannel(*processor.getMeter(3), channels).c_str(),
                perChannel(*processor.getMeter(4), channels).c_str(),
                perChannel(*processor.getMeter(5), channels).c_str());
    std::fflush(stdout);
}

/** What the input says outside any call (its device stopping by itself), from any thread. */
class Notices
{
public:
    void add(const juce::String& text)
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (first.isEmpty())
            first = text;
    }

    juce::String take()
    {
        const std::lock_guard<std::mutex> hold(lock);
        return std::exchange(first, {});
    }

private:
    std::mutex lock;
    juce::String first;
};

int meter(AudioInputList& inputs, Settings& settings, int seconds)
{
    Notices notices;
    inputs.setNoticeHandler([&notices](const juce::String& text) { notices.add(text); });

    Processor processor(nullptr, &settings);
    processor.setInputList(&inputs);
    processor.setNoticeHandler([](const juce::String&) {}); // the result is printed below
    const juce::Result started = processor.startProcessing();
    if (started.failed())
    {
        std::printf("%s\n", started.getErrorMessage().toRawUTF8());
        return 1;
    }

    int status = 0;
    const int channels = settings.getChannelCount();
    for (int second = 1; second <= seconds; ++second)
    {
        // The message loop runs as in the program: the devices post their changes to it.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1000);
        const juce::String notice = notices.take();
        if (notice.isNotEmpty())
        {
            std::printf("%s\n", notice.toRawUTF8());
            status = 1;
            break;
        }
        printMeters(processor, second, channels);
    }
    processor.stopProcessing();
    return status;
}

int runLive(const std::vector<std::string>& args)
{
    const std::optional<LiveOptions> options = parseOptions(args);
    if (!options)
    {
        printUsage();
        return 2;
    }

    detectSSE2(); // the processor modes the program runs with
    juce::ScopedJuceInitialiser_GUI messages;
    BorrowedSettings borrowed(options->input, options->channels);
    AudioInputList inputs(&borrowed.settings);
    return options->list ? printDeviceMenu(inputs) : meter(inputs, borrowed.settings, options->seconds);
}

const bench::CommandRegistrar liveCommand("live",
                                          "live --input NAME --seconds S [--channels 2|6|8] | live --list\n"
                                          "                 meters a device through the input list; one JSON line "
                                          "of meter values per second",
                                          runLive);
} // namespace
