/*
 * Builds the settings page's sections from small row helpers, and keeps the settings that need
 * more than a bound Value in step with the store and the engine. The constructor loads the page's
 * own Values from the store and builds the sections, registering each Value it must react to
 * through watch. It then restores the saved openness, adds the panel and enables rows by the
 * current input. valueChanged matches the changed Value against the watched ones and applies it;
 * the destructor saves the layout and drops every listener before the panel's rows go.
 */
#include "ui/settingstab/PropertiesTab.h"

#include "engine/input/AudioInputList.h"
#include "engine/processor/MeterTable.h"
#include "engine/processor/Processor.h"
#include "engine/settings/Settings.h"
#include "filters/CbsPeakHistory.h"
#include "ui/settingstab/ButtonPropertyComponents.h"
#include "ui/settingstab/FolderPropertyComponent.h"
#include "ui/settingstab/SliderWithUnitsPropertyComponent.h"

#include <cmath>
#include <initializer_list>

namespace
{
// Shown when the store holds no device name, so the device menu's Value is never left empty.
constexpr const char* noDevice = "invalid";
constexpr int bs1770MeterBit = 1 << bs1770Meter; // "Meters enabled" bit 2

struct Choice
{
    const char* text;
    juce::var value;
};

// Texts and values pair up by position; the row writes the value paired with the chosen text into
// `value`. The caller hands the returned row to the panel, which then owns it.
juce::PropertyComponent* choiceRow(const juce::Value& value, const char* name, std::initializer_list<Choice> choices)
{
    juce::StringArray texts;
    juce::Array<juce::var> values;
    for (const auto& c : choices)
    {
        texts.add(c.text);
        values.add(c.value);
    }
    return new juce::ChoicePropertyComponent(value, name, texts, values);
}

// Every slider's double-click value is its key's default in the store, and its range is the
// store's clamp for the key.
struct SliderRow
{
    const char* name;
    double minimum, maximum, step;
    const char* units;
    double doubleClickValue;
    double skew = 1.0;
};

// The row owns nothing of `value`: it writes the Value it was given as the slider moves.
juce::PropertyComponent* sliderRow(const juce::Value& value, const SliderRow& row)
{
    return new SliderWithUnitsPropertyComponent(row.units, value, row.name, row.minimum, row.maximum, row.step,
                                                row.skew, row.doubleClickValue);
}

/** The device menu: the inputs' headings are shown but cannot be chosen (their value is
    empty), and empty texts are separators. */
juce::PropertyComponent* deviceRow(const juce::Value& value, AudioInputList& inputs)
{
    // fillDeviceList fills both arrays in step, so index i is the same menu entry in each.
    juce::StringArray names;
    juce::Array<juce::var> values;
    inputs.fillDeviceList(names, values);
    auto* row = new juce::ChoicePropertyComponent(value, "Audio Device", names, values);
    // The combo box is the row's first child; ChoicePropertyComponent numbers its items from 1,
    // hence i + 1. If the cast finds no combo box, the headings simply stay choosable.
    if (auto* combo = dynamic_cast<juce::ComboBox*>(row->getChildComponent(0)))
        for (int i = 0; i < names.size(); ++i)
            if (names[i].isNotEmpty() && values[i].toString().isEmpty())
                combo->setItemEnabled(i + 1, false);
    return row;
}
} // namespace

// For example, a typed NaN is not stored: `held` is the stored value and the mirror goes back to
// it. Reassigning the mirror raises another change, which stores `held` again and finds the two
// equal, so it stops there.
void storeMirroredNumber(juce::Value& mirror, const std::function<void(float)>& store,
                         const std::function<float()>& stored)
{
    // Read as double, because the mirror may hold anything the slider's text box accepted.
    const double wanted = mirror.getValue();
    if (std::isfinite(wanted))
        store((float) wanted);
    const double held = stored();
    if ((double) mirror.getValue() != held)
        mirror = held;
}

bool PropertiesTab::wantsRefreshRateRow()
{
    return false;
}

// The mirror Values are loaded before buildSections binds rows to them, so the rows open showing
// the stored numbers. updateInputDependentItems comes last because it needs asioItem, which
// buildSections creates.
PropertiesTab::PropertiesTab(Settings& store, Processor& engine, AudioInputList& inputList)
    : settings(store), processor(engine), inputs(inputList)
{
    setOpaque(true);
    createAboutGroup();

    scaleModeValue = settings.scaleMode.load();
    refreshRateValue = (double) settings.refreshRate.load();
    referenceLevelValue = (double) settings.referenceLevel.load();

    buildSections();
    restoreLayout();
    addAndMakeVisible(panel);
    updateInputDependentItems();
}

// The layout is read from the panel's sections, so it is stored before panel.clear() deletes them.
// The store's Values outlive the page, so every listener is removed, or a later change would reach
// a destroyed page.
PropertiesTab::~PropertiesTab()
{
    storeLayout();
    for (auto* value : watched)
        value->removeListener(this);
    panel.clear();
    aboutGroup.reset();
}

void PropertiesTab::createAboutGroup()
{
    aboutGroup = std::make_unique<AboutGroup>();
    addAndMakeVisible(*aboutGroup);
}

// Every Value passed here must outlive the page's listening, since the destructor removes the
// listener through `watched`.
void PropertiesTab::watch(juce::Value& value)
{
    value.addListener(this);
    watched.add(&value);
}

// The sections start collapsed; the stored layout may open some of them afterwards.
void PropertiesTab::buildSections()
{
    constexpr bool open = false;
    auto& files = settings.analysisFiles;

    panel.addSection("Startup", {choiceRow(settings.autostart, "Autostart", {{"On", 1}, {"Off", 0}})}, open);

    const juce::String storedDevice = settings.waveInDevice.toString();
    // An empty stored name becomes noDevice; a non-empty one is shown as it stands.
    deviceValue = storedDevice.isEmpty() ? juce::String(noDevice) : storedDevice;
    // Kept as a plain pointer so it can be enabled later; the panel owns it once the section is
    // added.
    asioItem = new ASIOControlPanelPropertyComponent(inputs);
    panel.addSection("Audio",
                     {choiceRow(settings.channelCount, "Channels",
                                {{"Stereo (2 Channels)", 2}, {"5.1 Surround (6 Channels)", 6}, {"7.1 Surround (8 Channels)", 8}}),
                      deviceRow(deviceValue, inputs), asioItem, new ChannelMapPropertyComponent(inputs, settings)},
                     open);
    // A new channel count re-selects the current device, as a new device does.
    watch(settings.channelCount);
    watch(deviceValue);

    juce::Array<juce::PropertyComponent*> display;
    // wantsRefreshRateRow is always false, so refreshRateItem stays null and refreshRateValue is
    // never watched.
    if (wantsRefreshRateRow())
    {
        refreshRateItem = sliderRow(refreshRateValue, {"Refresh Rate", 20.0, 100.0, 0.1, " Hz", 100.0});
        display.add(refreshRateItem);
        watch(refreshRateValue);
    }
    display.add(choiceRow(scaleModeValue, "Meter Scale", {{"Absolute", 0}, {"Relative", 1}}));
    display.add(choiceRow(settings.scaleRange, "Meter Range", {{"EBU +9 Scale", 1}, {"EBU +18 Scale", 2}}));
    referenceLevelItem = sliderRow(referenceLevelValue, {"Reference Level", -31.0, -5.0, 0.1, " LKFS", -20.0});
    // Only the relative scale (1) uses a reference level, so the row starts disabled in absolute
    // mode; valueChanged keeps this up to date.
    referenceLevelItem->setEnabled((int) scaleModeValue.getValue() == 1);
    display.add(referenceLevelItem);
    panel.addSection("Display", display, open);
    watch(scaleModeValue);
    watch(referenceLevelValue);

    panel.addSection("CBS Loudness",
                     {sliderRow(settings.cbsMeterGain, {"Gain", -10.0, 10.0, 0.1, " dB", 0.0}),
                      sliderRow(settings.cbsPeakAveragingSeconds, {"Peak Averaging Time", 1.0, 10.0, 0.1, " sec", 4.0})},
                     open);
    // The gain row writes the store directly; only the averaging time needs the average reset.
    watch(settings.cbsPeakAveragingSeconds);

    panel.addSection("ITU BS.1770",
                     {choiceRow(settings.bs1770Mode, "Type", {{"BS.1770-1", 0}, {"BS.1770-2+", 1}}),
                      sliderRow(settings.bs1770IntegrationSeconds,
                                {"Integration Time", 1.0, 10800.0, 0.1, " sec", 10.0, 0.2}),
                      sliderRow(settings.lraIntegrationTime,
                                {"LRA Integration Time", 30.0, 10800.0, 0.1, " sec", 300.0, 0.2})},
                     open);
    watch(settings.bs1770Mode);

    panel.addSection("PPM",
                     {choiceRow(settings.ppmAttackTime, "Attack Time", {{"5 milliseconds", 5}, {"10 milliseconds", 10}})},
                     open);
    watch(settings.ppmAttackTime);

    panel.addSection("VU", {sliderRow(settings.vuMeterGain, {"Gain", 0.0, 20.0, 0.1, " dB", 0.0})}, open);

    panel.addSection("Audio Monitor Log File",
                     {sliderRow(settings.loggingInterval, {"Logging Interval", 1.0, 30.0, 1.0, " sec", 10.0})}, open);

    panel.addSection("Analysis",
                     {choiceRow(files.watchEnabled, "Folder Watch", {{"On", 1}, {"Off", 0}}),
                      new FolderPropertyComponent(files),
                      sliderRow(settings.loudnessAlarmLevel, {"Loudness Alarm Level", -30.0, 30.0, 1.0, " LU", 2.0}),
                      sliderRow(settings.peakAlarmLevel, {"Peak Alarm Level", -12.0, 0.0, 1.0, " dBFS", -3.0})},
                     open);
}

// A stored layout that cannot be read, or one of another kind, leaves the sections collapsed;
// JUCE keeps the scroll position within the panel's content.
void PropertiesTab::restoreLayout()
{
    // A missing key or an unreadable value gives a null pointer here, which the check turns into
    // collapsed sections.
    const auto state = settings.propertiesFile->getXmlValue(layoutKey);
    if (state != nullptr && state->hasTagName("PROPERTYPANELSTATE"))
        panel.restoreOpennessState(*state);
}

void PropertiesTab::storeLayout()
{
    // No state is written when the panel returns none, so an earlier stored layout stays.
    if (const auto state = panel.getOpennessState())
        settings.propertiesFile->setValue(layoutKey, state.get());
}

void PropertiesTab::paint(juce::Graphics& g)
{
    // Top-left white fades to mid-grey at the bottom centre.
    g.setGradientFill(juce::ColourGradient(juce::Colours::white, 0.0f, 0.0f, juce::Colour::greyLevel(0.6f),
                                           (float) getWidth() / 2.0f, (float) getHeight(), false));
    g.fillAll();
}

void PropertiesTab::resized()
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    // For a width of 1000 the panel is 540 wide, centred at 280, so it spans 10 to 550. The About
    // group is centred at 780, which keeps it clear of the panel.
    panel.setSize(juce::roundToInt(w * 0.54f), juce::roundToInt(h * 0.9f));
    panel.setCentrePosition(juce::roundToInt(w * 0.28f), juce::roundToInt(h * 0.5f));

    // At most 40% of the width, so on a narrow page the group shrinks instead of overlapping the
    // panel.
    aboutGroup->setSize(juce::jmin(juce::roundToInt(w * 0.4f), AboutGroup::width), aboutGroup->getHeight());
    aboutGroup->setCentrePosition(juce::roundToInt(w * 0.78f), juce::roundToInt(h * 0.5f));
}

void PropertiesTab::updateInputDependentItems()
{
    // refreshRateItem is null whenever no refresh-rate row was built.
    asioItem->setEnabled(inputs.hasControlPanel());
    if (refreshRateItem != nullptr)
        refreshRateItem->setEnabled(inputs.supportsRefreshRate());
}

void PropertiesTab::valueChanged(juce::Value& value)
{
    // Value copies share one source, so identity is checked with refersToSameSourceAs rather than
    // by address.
    if (value.refersToSameSourceAs(deviceValue) || value.refersToSameSourceAs(settings.channelCount))
    {
        reselectDevice();
    }
    else if (value.refersToSameSourceAs(scaleModeValue))
    {
        const int mode = scaleModeValue.getValue();
        settings.setScaleMode(mode);
        // Follows the raw mode: 1 enables the reference level row, and any other mode disables it.
        referenceLevelItem->setEnabled(mode == 1);
    }
    else if (value.refersToSameSourceAs(settings.ppmAttackTime))
    {
        processor.setPpmAttackTime((int) settings.ppmAttackTime.getValue());
    }
    else if (value.refersToSameSourceAs(settings.cbsPeakAveragingSeconds))
    {
        // The average is rebuilt from the new time in seconds and the current refresh interval.
        resetCbsPeakAverage((float) settings.getCbsPeakAveragingSeconds(), settings.refreshIntervalMs.load());
    }
    else if (value.refersToSameSourceAs(refreshRateValue))
    {
        storeMirroredNumber(
            refreshRateValue, [this](float rate) { settings.setRefreshRate(rate); },
            [this] { return settings.refreshRate.load(); });
    }
    else if (value.refersToSameSourceAs(referenceLevelValue))
    {
        storeMirroredNumber(
            referenceLevelValue, [this](float level) { settings.setReferenceLevel(level); },
            [this] { return settings.referenceLevel.load(); });
    }
    else if (value.refersToSameSourceAs(settings.bs1770Mode))
    {
        // Choosing BS.1770-2+ turns the meter's bit on; choosing BS.1770-1 leaves the bit as it
        // was. Either choice resets the meter.
        if ((int) settings.bs1770Mode.getValue() == 1)
            settings.metersEnabled.fetch_or(bs1770MeterBit);
        processor.requestReset(bs1770Meter);
    }
}

// A new device, or a new channel format for the same one: the engine stops (a paused one is
// marked to restart when the meters are shown again) before the input list changes under it.
void PropertiesTab::reselectDevice()
{
    const juce::String name = deviceValue.toString();
    // Chosen when a value-less menu entry reaches the Value.
    if (name.isEmpty())
    {
        deviceValue = noDevice; // comes back here as a name no input lists
    }
    else
    {
        // The order matters: the engine stops before the input list changes under it, and the name
        // is stored only once selectDevice has been called.
        processor.stopForReconfigure();
        inputs.selectDevice(name);
        settings.waveInDevice = name;
    }
    updateInputDependentItems();
}
