#include "engine/settings/Settings.h"

#include "engine/settings/ReportingPropertiesFile.h"
#include "engine/settings/SettingsFileCheck.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <initializer_list>

namespace
{
const char* const applicationName = "Kestal audio loudness meter";
const char* const folderName = "Kestal";
const char* const channelMapsKey = "Channel maps";
const char* const channelMapsTag = "ChannelMaps";

const juce::Colour defaultIntegratedGraphColour { 0xff00ffffu };
const juce::Colour defaultCbsGraphColour { 0xff00008bu };

constexpr int meterBit2 = 4;
constexpr int allMeters = 63; // one bit for each of the six meters

juce::PropertiesFile::Options fileOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = applicationName;
    options.folderName = folderName;
    options.filenameSuffix = "properties";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

/** JUCE's parser accepts "nan" and "inf", and clamping lets NaN through: neither may become a
    setting, so a number that is not finite counts as missing. */
double finiteOr(double x, double fallback)
{
    return std::isfinite(x) ? x : fallback;
}

/** The time a live block counts as for a rate of 20..100 Hz: the period rounded to whole ms,
    then up to a multiple of 10, so that block counts stay whole (10 to 50 ms). */
float intervalForRate(float rate)
{
    const long ms = std::lround(1000.0f / rate);
    return (float) ((ms + 9) / 10 * 10);
}

/** A store that reads and writes nothing (a plain properties file with no file) has nothing
    to write and nothing to fail. */
bool writeChanges(juce::PropertiesFile& file)
{
    auto* reporting = dynamic_cast<ReportingPropertiesFile*>(&file);
    return reporting == nullptr || reporting->write();
}

/** Before the whole set is put together for a write: a background write under way could
    otherwise put an older analysis list into it. */
void finishBackgroundWrites(juce::PropertiesFile& file)
{
    if (auto* reporting = dynamic_cast<ReportingPropertiesFile*>(&file))
        reporting->finishBackgroundWrites();
}

bool isOneOf(int x, std::initializer_list<int> allowed)
{
    for (int a : allowed)
        if (x == a)
            return true;
    return false;
}

/** Reads keys with the load rules: doubles clamped, ints clamped or confined to a set. */
class KeyReader
{
public:
    explicit KeyReader(const juce::PropertiesFile& f) : file(f) {}

    double readDouble(const char* key, double fallback) const
    {
        return finiteOr(file.getDoubleValue(key, fallback), fallback);
    }

    /** The read double goes into the Value and is clamped from there, as it will be written
        back: so the Value keeps the type the file had. */
    void clamped(juce::Value& value, const char* key, double fallback, double low, double high) const
    {
        value = readDouble(key, fallback);
        value = juce::jlimit(low, high, (double) value.getValue());
    }

    /** Clamped while still a double: a double outside the float range has no float value. */
    float narrowed(const char* key, double fallback, double low, double high) const
    {
        return static_cast<float>(juce::jlimit(low, high, readDouble(key, fallback)));
    }

    void clampedInt(juce::Value& value, const char* key, int fallback, int low, int high) const
    {
        value = juce::jlimit(low, high, file.getIntValue(key, fallback));
    }

    void oneOf(juce::Value& value, const char* key, int fallback, std::initializer_list<int> allowed) const
    {
        const int x = file.getIntValue(key, fallback);
        value = isOneOf(x, allowed) ? x : fallback;
    }

private:
    const juce::PropertiesFile& file;
};
} // namespace

Settings::Settings()
{
    const auto path = getSettingsFile();
    storeFile = settingsfile::followLinks(path);
    auto state = settingsfile::inspect(storeFile);
    if (state == settingsfile::State::readable)
    {
        // Every value may be parsed as XML again: when it is read as such, and by the save.
        propertiesFile = ReportingPropertiesFile::openIfSafe(storeFile, fileOptions());
        if (propertiesFile == nullptr)
            state = settingsfile::State::unreadable;
    }
    if (state == settingsfile::State::unreadable)
    {
        propertiesFile.reset();
        setAsideUnreadableFile();
        if (setAsideFile == juce::File())
            state = settingsfile::State::notRegular; // could not be moved: left alone
    }
    if (state == settingsfile::State::notRegular)
    {
        tell("The settings at " + path.getFullPathName().quoted()
             + " were not read and will not be saved: the program starts with the default settings.");
        willBeSaved = false;
        propertiesFile = std::make_unique<juce::PropertiesFile>(juce::File(), fileOptions()); // reads and writes nothing
    }
    else
    {
        // Saved through the link, at the file it leads to: a save renames a new file over
        // the path it is given, which would put a plain file in the link's place, and the
        // user's linked copy would never hear of a change again.
        if (propertiesFile == nullptr)
            propertiesFile = std::make_unique<ReportingPropertiesFile>(storeFile, fileOptions());
        // A save cut short leaves its new file beside the old one for good; another instance's
        // save under way is left to finish.
        settingsfile::removeLeftoverSaves(storeFile);
        if (const auto why = settingsfile::whyNotWritable(storeFile); why.isNotEmpty())
        {
            willBeSaved = false;
            tell("The settings will not be saved: the folder " + storeFile.getParentDirectory().getFullPathName().quoted()
                 + " cannot be written (" + why + ").");
        }
    }
    propertiesFile->removeValue("Loudness gain");
    load();
    analysisFiles.watchFolder.referTo(folderWatch);
    analysisFiles.watchEnabled.referTo(folderWatchEnabled);
    analysisFiles.setFinishedHandler([this] { storeAnalysisFilesSoon(); });
}

Settings::~Settings()
{
    analysisFiles.setFinishedHandler(nullptr);
    listStore.stopTimer();
    finishBackgroundWrites(*propertiesFile);
    save();
    // Said once: the properties file would try again, without a word, as it goes.
    if (!writeChanges(*propertiesFile))
        propertiesFile->setNeedsToBeSaved(false);
}

void Settings::writeNow()
{
    finishBackgroundWrites(*propertiesFile);
    save();
    writeChanges(*propertiesFile);
}

// A file's checksum changes when its row is logged, at the end of its analysis: from then on a
// program that ends without quitting (killed, crashed, the power gone) would log it again at
// its next start, unless the list with that checksum is on disk. The first finish starts the
// one-shot and later ones do not push it back (JUCE's own save delay starts again at every
// change, so a steady stream of finished files would put it off for ever); the files that
// finish meanwhile go with the same write.
void Settings::storeAnalysisFilesSoon()
{
    if (!listStore.isTimerRunning())
        listStore.startTimer(analysisFilesStoreDelayMs);
}

void Settings::storeAnalysisFiles()
{
    listStore.stopTimer();
    // Said at the start already; nothing is tried.
    auto* reporting = dynamic_cast<ReportingPropertiesFile*>(propertiesFile.get());
    if (!willBeSaved || reporting == nullptr)
        return;
    // Only the paths and checksums are copied here: the list's XML is made, and the file read,
    // checked and written, on the settings file's writer thread.
    if (auto state = analysisFiles.takeStoredState())
        reporting->writeKeySoon(AnalysisFileList::stateKey,
                                [files = std::make_shared<const AnalysisFileList::StoredState>(std::move(*state))] {
                                    return files->toXmlText();
                                });
}

// Standard error for whoever started the program from a terminal; the application shows the
// same text once its window is up.
void Settings::tell(const juce::String& text)
{
    loadNotice = loadNotice.isEmpty() ? text : loadNotice + "\n\n" + text;
    std::fprintf(stderr, "Kestal Loudness Meter: %s\n", text.toRawUTF8());
}

// A settings file that cannot be loaded is moved aside before defaults replace it: the user's
// bytes are never lost without a trace, and the parser never sees them again. Each one keeps a
// name of its own, so that a second damaged file does not take the place of the first.
void Settings::setAsideUnreadableFile()
{
    setAsideFile = settingsfile::moveAside(storeFile);
    if (setAsideFile == juce::File())
        return;
    tell("The settings file " + getSettingsFile().getFullPathName().quoted() + " could not be read. It was kept as "
         + setAsideFile.getFullPathName().quoted() + ", and the program starts with the default settings.");
}

juce::File Settings::getSettingsFile()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile(folderName)
        .getChildFile(juce::String(applicationName) + ".properties");
}

void Settings::load()
{
    const KeyReader read(*propertiesFile);
    auto& file = *propertiesFile;

    read.clampedInt(autostart, "Autostart", 0, 0, 1);
    waveInDevice = file.getValue("Wave-in device", {});
    read.clamped(cbsMeterGain, "CBS meter gain", 0.0, -10.0, 10.0);
    read.clamped(cbsPeakAveragingSeconds, "CBS meter peak averaging seconds", 4.0, 1.0, 10.0);
    read.clamped(vuMeterGain, "VU meter gain", 0.0, 0.0, 20.0);
    read.oneOf(ppmAttackTime, "PPM attack time", 10, { 5, 10 });
    read.clamped(loggingInterval, "Logging interval", 10.0, 1.0, 30.0);
    loggingEnabled = file.getIntValue("Logging enabled", 0) != 0;
    windowBoundaries = file.getValue("Window boundaries", {});
    setRefreshRate(read.narrowed("Refresh rate", 100.0, 20.0, 100.0));
    read.oneOf(bs1770Mode, "ITU BS.1770 mode", 1, { 0, 1 });
    read.clamped(bs1770IntegrationSeconds, "ITU BS.1770 integration seconds", 10.0, 1.0, 10800.0);
    metersEnabled = file.getIntValue("Meters enabled", allMeters) & allMeters;
    read.oneOf(scaleRange, "Scale range", 1, { 1, 2 });
    read.clamped(lraIntegrationTime, "LRA integration time", 300.0, 30.0, 10800.0);
    scaleMode = juce::jlimit(0, 1, file.getIntValue("Scale mode", 0));
    setReferenceLevel(read.narrowed("Reference level", -20.0, -31.0, -5.0));
    // Everything downstream is sized for at most eight channels, so a count the live formats
    // do not know loads as stereo.
    read.oneOf(channelCount, "Channel count", 2, { 2, 6, 8 });
    read.clampedInt(graphMode, "Graph mode", 1, 1, 2);
    loadChannelMaps();
    integratedGraphColour =
        juce::Colour::fromString(file.getValue("Integrated Loudness Graph Color 2", defaultIntegratedGraphColour.toString()));
    cbsGraphColour = juce::Colour::fromString(file.getValue("CBS Graph Color 2", defaultCbsGraphColour.toString()));
    folderWatch = file.getValue("Folder Watch",
                                juce::File::getSpecialLocation(juce::File::userMusicDirectory).getFullPathName());
    read.clampedInt(folderWatchEnabled, "Folder Watch Enabled", 0, 0, 1);
    read.clamped(loudnessAlarmLevel, "Loudness Alarm Level", 2.0, -30.0, 30.0);
    read.clamped(peakAlarmLevel, "Peak Alarm Level", -3.0, -12.0, 0.0);
}

void Settings::save()
{
    auto& file = *propertiesFile;

    file.setValue("Autostart", autostart.getValue());
    file.setValue("Channel count", channelCount.getValue());
    file.setValue("Wave-in device", waveInDevice.getValue());
    file.setValue("CBS meter gain", cbsMeterGain.getValue());
    file.setValue("CBS meter peak averaging seconds", cbsPeakAveragingSeconds.getValue());
    file.setValue("VU meter gain", vuMeterGain.getValue());
    file.setValue("PPM attack time", ppmAttackTime.getValue());
    file.setValue("Logging interval", loggingInterval.getValue());
    file.setValue("Logging enabled", loggingEnabled.load());
    file.setValue("Window boundaries", windowBoundaries);
    file.setValue("ITU BS.1770 mode", bs1770Mode.getValue());
    file.setValue("ITU BS.1770 integration seconds", bs1770IntegrationSeconds.getValue());
    file.setValue("LRA integration time", lraIntegrationTime.getValue());
    file.setValue("Refresh rate", (double) refreshRate.load());
    file.setValue("Meters enabled", metersEnabled.load());
    file.setValue("Scale mode", scaleMode.load());
    file.setValue("Scale range", scaleRange.getValue());
    file.setValue("Reference level", (double) referenceLevel.load());
    file.setValue("Folder Watch", folderWatch.getValue());
    file.setValue("Folder Watch Enabled", folderWatchEnabled.getValue());
    file.setValue("Loudness Alarm Level", loudnessAlarmLevel.getValue());
    file.setValue("Peak Alarm Level", peakAlarmLevel.getValue());
    saveChannelMaps();
    analysisFiles.saveToXml(file);
    file.setValue("Integrated Loudness Graph Color 2", integratedGraphColour.toString());
    file.setValue("CBS Graph Color 2", cbsGraphColour.toString());
    file.setValue("Graph mode", graphMode.getValue());
}

void Settings::loadChannelMaps()
{
    const auto root = propertiesFile->getXmlValue(channelMapsKey);
    if (root == nullptr || !root->getTagName().equalsIgnoreCase(channelMapsTag))
        return;

    for (auto* child : root->getChildIterator())
        if (auto map = ChannelMap::fromXml(*child); map != nullptr && !map->hasDuplicates())
            channelMaps.push_back(*map);
}

void Settings::saveChannelMaps()
{
    juce::XmlElement root(channelMapsTag);
    for (const auto& map : channelMaps)
        root.addChildElement(map.toXml().release());
    propertiesFile->setValue(channelMapsKey, &root);
}

juce::Value Settings::shared()
{
    return juce::Value(new SharedNumberSource(0));
}

const SharedNumberSource& Settings::sourceOf(const juce::Value& value) noexcept
{
    // Every numeric Value of the store is made by shared() and never re-pointed, and reading
    // the Value's source pointer does not race with anything the message thread does to it.
    return static_cast<const SharedNumberSource&>(const_cast<juce::Value&>(value).getValueSource());
}

void Settings::setReferenceLevel(float level)
{
    referenceLevel = juce::jlimit(-31.0f, -5.0f, (float) finiteOr(level, -20.0));
    if (scaleMode == 0)
        referenceOffset = 0.0f;
    else if (scaleMode == 1)
        referenceOffset = referenceLevel.load();
}

void Settings::setScaleMode(int mode)
{
    scaleMode = mode;
    if (mode == 0)
        referenceOffset = 0.0f;
    else if (mode == 1)
        referenceOffset = referenceLevel.load();
}

void Settings::setRefreshRate(float rate)
{
    const float clamped = juce::jlimit(20.0f, 100.0f, (float) finiteOr(rate, 100.0));
    refreshRate = clamped;
    refreshIntervalMs = intervalForRate(clamped);
}

void Settings::setChannelMap(const ChannelMap& map)
{
    for (auto& stored : channelMaps)
    {
        if (stored.getDeviceName() == map.getDeviceName())
        {
            stored = map;
            return;
        }
    }
    channelMaps.push_back(map);
}

ChannelMap Settings::getChannelMap(const juce::String& deviceName) const
{
    for (const auto& stored : channelMaps)
        if (stored.getDeviceName() == deviceName)
            return stored;
    return ChannelMap(deviceName, 2, 2);
}

void Settings::setMetersEnabledBit2(bool on)
{
    if (on)
        metersEnabled |= meterBit2;
    else
        metersEnabled &= ~meterBit2;
}

int Settings::getChannelCount() const noexcept
{
    const int count = intOf(channelCount);
    return isOneOf(count, { 2, 6, 8 }) ? count : 2;
}
