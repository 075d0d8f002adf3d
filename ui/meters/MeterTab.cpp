#include "ui/meters/MeterTab.h"

#include "engine/livelog/LogFile.h"
#include "engine/livelog/NumberText.h"
#include "engine/processor/Meter.h"
#include "engine/processor/Processor.h"
#include "engine/settings/Settings.h"
#include "filters/CbsPeakHistory.h"
#include "ui/lookandfeel/MeterLookAndFeel.h"
#include "ui/scale/MeterScale.h"

#include <cfloat>
#include <cmath>

namespace
{
constexpr juce::uint32 cyan = 0xff00ffff;
constexpr float lowestFloat = -FLT_MAX; // "no value shown yet": every real value differs

void styleReadout(juce::Label& readout, const juce::Font& font, juce::uint32 textColour)
{
    readout.setFont(font);
    readout.setColour(juce::Label::outlineColourId, juce::Colours::white);
    readout.setColour(juce::Label::textColourId, juce::Colour(textColour));
    readout.setColour(juce::Label::backgroundColourId, juce::Colours::black);
    readout.setJustificationType(juce::Justification::centred);
}
} // namespace

MeterTab::MeterTab(juce::Component& owner, Settings& store, Processor& engine, LogFile& liveLog)
    : processor(engine), window(owner), settings(store), log(liveLog)
{
    setOpaque(true);
    display = std::make_unique<DirectDrawMeterBox>(window, &processor, &settings);

    for (auto& button : resetButtons)
    {
        button = std::make_unique<ResetButton>();
        button->addListener(this);
        addAndMakeVisible(*button);
    }
    lraReset.addListener(this);
    addAndMakeVisible(lraReset);

    powerButton.setSize(32, 32);
    powerButton.addListener(this);
    powerButton.setExplicitFocusOrder(1);
    addAndMakeVisible(powerButton);

    logToggle.setSize(60, 30);
    logToggle.changeWidthToFitText();
    addAndMakeVisible(logToggle);
    logToggle.addListener(this);
    logToggle.setToggleState(settings.loggingEnabled.load(), juce::dontSendNotification);

    const juce::Font bold = lraReadout.getFont().boldened();
    styleReadout(lraReadout, bold, MeterLookAndFeel::goldenrod);
    addAndMakeVisible(lraReadout);

    lraLabel.setFont(bold);
    lraLabel.setJustificationType(juce::Justification::centredLeft);
    lraLabel.setBorderSize(juce::BorderSize<int>(0));
    addAndMakeVisible(lraLabel);

    styleReadout(longTermReadout, bold, cyan);
    addAndMakeVisible(longTermReadout);

    resetMeters();
}

MeterTab::~MeterTab()
{
    stopTimer(readoutTimer);
    for (auto& button : resetButtons)
        button->removeListener(this);
    lraReset.removeListener(this);
    powerButton.removeListener(this);
    logToggle.removeListener(this);
    display.reset();
}

bool MeterTab::isAudioRunning() const
{
    return processor.getState() == Processor::running;
}

void MeterTab::startLog()
{
    log.start();
}

void MeterTab::stopLog()
{
    // The log's own stop waits for its writer to finish the line in hand; it is never killed.
    log.stop();
}

bool MeterTab::startAudio()
{
    if (isAudioRunning())
        return true;
    if (processor.startProcessing().failed())
    {
        showEngineState(); // a start from pause that failed ends what that audio had going
        return false;      // the Processor has told the user why
    }
    // Only once the device runs: a start that fails leaves no file behind, and the first
    // interval begins with metering. A file still open goes on (under a new header if this run
    // meters otherwise than its header names, which the Processor saw to as it started).
    if (logToggle.getToggleState())
        startLog();
    lastLongTerm = lastLra = lowestFloat;
    startTimer(readoutTimer, readoutIntervalMs);
    return true;
}

void MeterTab::stopAudio()
{
    processor.stopProcessing();
    resetMeters();
    stopLog();
    stopTimer(readoutTimer);
    updateReadouts();
    display->wake();
}

void MeterTab::showEngineState()
{
    if (isAudioRunning())
        return;
    powerButton.setToggleState(false, juce::dontSendNotification);
    // The timer runs from a start until audio is stopped here: audio that ended elsewhere
    // (a failed resume, a device gone) still has its meters, log and readouts to stop.
    if (isTimerRunning(readoutTimer))
        stopAudio();
}

void MeterTab::resetMeters()
{
    for (int i = 0; i < numMeters; ++i)
        processor.getMeter(i)->reset();
    resetCbsPeakAverage((float) settings.getCbsPeakAveragingSeconds(), settings.refreshIntervalMs.load());
    processor.resetFilters();
    display->clearMeters();
}

void MeterTab::resetLraReadout()
{
    lraReadout.setText("0", juce::dontSendNotification);
    lastLra = 0.0f;
}

juce::String MeterTab::longTermText(float value)
{
    return value >= -70.0f ? oneDecimal(value) : juce::String();
}

juce::String MeterTab::lraText(float value)
{
    return value >= 0.0f ? oneDecimal(value) : juce::String();
}

float MeterTab::longTermValue() const
{
    const Meter& meter = *processor.getMeter(bs1770Meter);
    switch (settings.getBs1770Mode())
    {
    case 0: return meter.getPeak(0);  // the held peak of the window loudness
    case 1: return meter.getPeak2(0); // the gated integrated loudness
    default: return kestal::noLevel;
    }
}

void MeterTab::updateReadouts()
{
    const float lra = processor.getLoudnessRange();
    if (!(lra == lastLra)) // NaN counts as a change
    {
        lraReadout.setText(lraText(lra), juce::dontSendNotification);
        lastLra = lra;
    }
    const float longTerm = longTermValue();
    if (!(longTerm == lastLongTerm))
    {
        longTermReadout.setText(longTermText(longTerm), juce::dontSendNotification);
        lastLongTerm = longTerm;
    }
}

void MeterTab::updateLayout()
{
    MeterTabInputs in;
    in.width = getWidth();
    in.height = getHeight();
    in.visible = isVisible();
    in.powerButton = powerButton.getBounds();
    in.longTermReadout = longTermReadout.getBounds();
    in.lraLabelWidth = (int) std::ceil(lraLabel.getFont().getStringWidthFloat(lraLabel.getText()));
    in.logToggleSize = {logToggle.getWidth(), logToggle.getHeight()};
    in.placeMeters = [this](juce::Rectangle<int> area) {
        display->setBounds(*this, area.getX(), area.getY(), area.getWidth(), area.getHeight(), 0);
        std::array<juce::Rectangle<int>, numMeters> bars;
        for (int i = 0; i < numMeters; ++i)
            bars[(size_t) i] = display->getChannelArea(i);
        return bars;
    };

    const MeterTabLayout layout = layoutMeterTab(in);
    if (layout.metersPlaced)
    {
        meterArea = layout.meterArea;
        longTermReadout.setFont(lraReadout.getFont().boldened());
        longTermReadout.setBounds(layout.longTermReadout);
        for (int i = 0; i < numMeters; ++i)
            resetButtons[(size_t) i]->setBounds(layout.resetButtons[(size_t) i]);
        powerButton.setBounds(layout.powerButton);
    }
    lraReadout.setBounds(layout.lraReadout);
    lraLabel.setBounds(layout.lraLabel);
    logToggle.setBounds(layout.logToggle);
    lraReset.setBounds(layout.lraReset);
    display->wake();
}

void MeterTab::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff404040));
    display->wake();

    g.setColour(juce::Colour(MeterLookAndFeel::lightGrey));
    const juce::Font font = getHorizontalScaleFont(meterArea.getHeight());
    g.setFont(font);
    const int d = juce::roundToInt(0.009f * (float) meterArea.getHeight());
    const int scaleMode = settings.scaleMode.load();
    for (int i = 0; i < numMeters; ++i)
    {
        const auto c = display->getMeterArea(i);
        g.drawText(getMeterUnits(i, scaleMode), meterArea.getRight() + c.getX(), meterArea.getY() + c.getY() + 2 - d,
                   getWidth() - c.getX(), juce::roundToInt(font.getHeight()), juce::Justification::topLeft, false);
    }
}

void MeterTab::visibilityChanged()
{
    const bool visible = isVisible();
    if (visible && getWidth() > 0)
        updateLayout();
    display->showWindow(visible);
    if (!visible)
        return;

    const int mode = settings.getBs1770Mode();
    longTermReadout.setColour(juce::Label::textColourId,
                              juce::Colour(mode == 0 ? MeterLookAndFeel::goldenrod : mode == 1 ? cyan : 0x00000000));
    for (juce::Component* c : {(juce::Component*) &lraReadout, (juce::Component*) &lraLabel, (juce::Component*) &lraReset})
        c->setVisible(mode == 1);

    if ((int) settings.autostart.getValue() == 1)
    {
        // Shows what is true: a start that failed leaves the button off.
        powerButton.setToggleState(startAudio(), juce::dontSendNotification);
    }
}

void MeterTab::buttonClicked(juce::Button* button)
{
    if (button == &powerButton)
    {
        if (powerButton.getToggleState())
            startAudio();
        else
            stopAudio();
        powerButton.setToggleState(isAudioRunning(), juce::dontSendNotification);
    }
    else if (button == &logToggle)
    {
        const bool on = logToggle.getToggleState();
        if (isAudioRunning())
        {
            if (on)
                startLog();
            else
                stopLog();
        }
        settings.loggingEnabled.store(on);
    }
    else if (button == &lraReset)
    {
        processor.requestReset(bs1770Meter);
        resetLraReadout();
    }
    else
    {
        for (int i = 0; i < numMeters; ++i)
            if (button == resetButtons[(size_t) i].get())
            {
                processor.requestReset(i);
                if (i == bs1770Meter)
                    resetLraReadout();
            }
    }
}

void MeterTab::timerCallback(int timerId)
{
    if (timerId != readoutTimer)
        return;
    // The device may have stopped by itself (removed, or its server gone): its input has told
    // the user; the page then shows audio stopped, as the power button would leave it.
    if (processor.stopIfInputStopped())
        showEngineState();
    else
        updateReadouts();
}
