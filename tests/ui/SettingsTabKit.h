#pragma once
// What the settings page's tests share: the program's look, a private settings store, a real
// Processor over an input list whose input is the test itself (two devices, one stereo and one
// 5.1), and ways to let JUCE's asynchronous value messages arrive.

#include "ComponentSearch.h"
#include "HandClick.h"
#include "engine/ProcessorDoubles.h"
#include "engine/MessageLoop.h"
#include "engine/TemporaryHome.h"

#include "engine/input/AudioInputList.h"
#include "engine/processor/Processor.h"
#include "engine/settings/Settings.h"
#include "ui/lookandfeel/MeterLookAndFeel.h"
#include "ui/settingstab/PropertiesTab.h"

#include <functional>
#include <memory>
#include <vector>

/** Runs the message loop until the condition holds, for at most `timeoutMs`. */
inline bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 60000)
{
    return runMessageLoopUntil(condition, timeoutMs);
}

/** Counts the change messages a Value delivers. A spy on the very Value object another
    listener uses is called in the same delivery, right after it. */
class ValueSpy : private juce::Value::Listener
{
public:
    explicit ValueSpy(juce::Value& v) : value(v) { value.addListener(this); }
    ~ValueSpy() override { value.removeListener(this); }

    /** Until one more message than before has arrived. */
    bool waitForNext(int timeoutMs = 60000)
    {
        const int target = count + 1;
        return pumpUntil([&] { return count >= target; }, timeoutMs);
    }

    int count = 0;

private:
    void valueChanged(juce::Value&) override { ++count; }
    juce::Value& value;
};

/** Sets a Value and waits until its listeners (the page among them) have heard of it. */
inline bool setAndDeliver(juce::Value& value, const juce::var& newValue)
{
    ValueSpy spy(value);
    value = newValue;
    return spy.waitForNext();
}

/** A device's map written as its list of sources per destination, and back. */
inline ChannelMap deviceMap(const juce::String& device, int numSources, const std::vector<int>& sources)
{
    ChannelMap map(device, numSources, (int) sources.size());
    for (int d = 0; d < (int) sources.size(); ++d)
        map.setSource(d, sources[(size_t) d]);
    return map;
}

inline std::vector<int> sourcesOf(const ChannelMap& map)
{
    std::vector<int> sources;
    for (int d = 0; d < map.getNumDests(); ++d)
        sources.push_back(map.getSource(d));
    return sources;
}

/** Installs the program's look as JUCE's default for the test's lifetime. */
struct LookScope
{
    MeterLookAndFeel look;
    LookScope() { juce::LookAndFeel::setDefaultLookAndFeel(&look); }
    ~LookScope() { juce::LookAndFeel::setDefaultLookAndFeel(nullptr); }
};

/** "Test A" (stereo) and "Test B" (5.1) under the heading "Test inputs"; remembers what it
    opened. */
class TwoDeviceInput : public TestInput
{
public:
    juce::StringArray getDeviceList(bool withHeadings) override
    {
        if (withHeadings)
            return {"&Test inputs", "&", "Test A", "Test B"};
        return {"Test A", "Test B"};
    }
    juce::StringArray getChannelNames(const juce::String& name) override
    {
        if (name == "Test B")
            return {"1", "2", "3", "4", "5", "6"};
        return {"1", "2"};
    }
    juce::Result open(juce::String name, float ms) override
    {
        opened.add(name);
        return TestInput::open(name, ms);
    }
    bool hasControlPanel() override { return controlPanel; }

    juce::StringArray opened;
    bool controlPanel = false;
};

/** The rows of one section of a panel, in order. */
inline std::vector<juce::PropertyComponent*> sectionRows(juce::PropertyPanel& panel, const juce::String& section)
{
    std::vector<juce::PropertyComponent*> rows;
    auto* holder = panel.getViewport().getViewedComponent();
    for (auto* s : holder->getChildren())
        if (s->getName() == section)
            for (auto* row : s->getChildren())
                if (auto* property = dynamic_cast<juce::PropertyComponent*>(row))
                    rows.push_back(property);
    return rows;
}

inline juce::PropertyComponent* row(juce::PropertyPanel& panel, const juce::String& section, const juce::String& name)
{
    for (auto* r : sectionRows(panel, section))
        if (r->getName() == name)
            return r;
    return nullptr;
}

/** A component in a window of its own (a popup menu) whose accessible title is `title`, in any
    window on the desktop but `except`. */
inline juce::Component* findOnDesktopByTitle(const juce::String& title, juce::Component* except)
{
    std::function<juce::Component*(juce::Component&)> search = [&](juce::Component& c) -> juce::Component* {
        if (auto* handler = c.getAccessibilityHandler(); handler != nullptr && handler->getTitle() == title)
            return &c;
        for (auto* child : c.getChildren())
            if (auto* found = search(*child))
                return found;
        return nullptr;
    };
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* top = desktop.getComponent(i); top != except)
            if (auto* found = search(*top))
                return found;
    return nullptr;
}

/** A click as a hand makes it (HandClick.h) on the X server of $DISPLAY, while the message loop
    goes on. */
inline bool handClick(juce::Point<int> screen)
{
    juce::StringArray command{"xdotool"};
    command.addArray(handClickArguments(screen));
    return runWhilePumping(command, 60000) == 0;
}

/** Picks an item of a combo box's menu by hand, until `chosen` says the pick has arrived. A
    popup menu sees the button through a timer, which a loaded machine can run too late to see a
    click at all: then the hand opens the menu (if it closed) and picks the item again.
    `whileOpen` runs once, the first time the menu is open. */
inline bool chooseFromMenu(juce::ComboBox& combo, const juce::String& item, const std::function<bool()>& chosen,
                           const std::function<void()>& whileOpen = {})
{
    auto* window = combo.getTopLevelComponent(); // where the combo box itself shows the item's text
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        juce::Component* entry = findOnDesktopByTitle(item, window);
        if (entry == nullptr)
        {
            if (!handClick(combo.getScreenBounds().getCentre())
                || !pumpUntil([&] { return (entry = findOnDesktopByTitle(item, window)) != nullptr; }))
                return false;
        }
        if (attempt == 0 && whileOpen)
            whileOpen();
        if (!handClick(entry->getScreenBounds().getCentre()))
            return false;
        if (pumpUntil(chosen, 20000))
            return true;
    }
    return false;
}

/** A private home with a settings store, the engine over the two test devices ("Test A"
    stored and selected), and the page. */
struct SettingsTabFixture
{
    TemporaryHome home;
    MessageThreadScope messages;
    LookScope lookScope;
    std::unique_ptr<Settings> settings;
    TwoDeviceInput* input = nullptr;
    std::unique_ptr<AudioInputList> inputs;
    CountingDisplay display;
    std::unique_ptr<Processor> processor;
    std::unique_ptr<PropertiesTab> tab;
    juce::Rectangle<int> tabSize{1000, 700};

    /** The inputs: the two test devices, or the program's own (the test servers' devices). */
    enum Inputs
    {
        testInputs,
        systemInputs
    };
    Inputs kind;

    explicit SettingsTabFixture(const juce::String& storedDevice = "Test A", Inputs inputKind = testInputs)
        : kind(inputKind)
    {
        settings = std::make_unique<Settings>();
        settings->waveInDevice = storedDevice;
        buildEngine();
        buildTab();
    }

    ~SettingsTabFixture()
    {
        tab.reset();
        processor.reset();
        inputs.reset();
        settings.reset();
    }

    void buildEngine()
    {
        if (kind == systemInputs)
        {
            inputs = std::make_unique<AudioInputList>(settings.get());
        }
        else
        {
            auto created = std::make_unique<TwoDeviceInput>();
            input = created.get();
            std::vector<std::unique_ptr<AudioInput>> list;
            list.push_back(std::move(created));
            inputs = std::make_unique<AudioInputList>(settings.get(), std::move(list));
        }
        inputs->setNoticeHandler([](const juce::String&) {});
        processor = std::make_unique<Processor>(nullptr, settings.get());
        processor->setInputList(inputs.get());
        processor->setMeterDisplay(&display);
        processor->setNoticeHandler([](const juce::String&) {});
    }

    void buildTab()
    {
        tab = std::make_unique<PropertiesTab>(*settings, *processor, *inputs);
        tab->setSize(tabSize.getWidth(), tabSize.getHeight());
    }

    /** The page goes and comes back, as when the program quits and starts again: the store
        writes its file and reads it anew. */
    void restart()
    {
        tab.reset();
        processor.reset();
        inputs.reset();
        settings.reset();
        settings = std::make_unique<Settings>();
        buildEngine();
        buildTab();
    }

    juce::PropertyComponent* row(const juce::String& section, const juce::String& name)
    {
        return ::row(tab->getPanel(), section, name);
    }
};
