#include "engine/processor/UserNotice.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

void showUserNotice(const juce::String& text)
{
    juce::MessageManager::callAsync([text] {
        auto* app = juce::JUCEApplicationBase::getInstance();
        const auto title = app != nullptr ? app->getApplicationName() : juce::String("Kestal Loudness Meter");
        juce::NativeMessageBox::showMessageBoxAsync(juce::MessageBoxIconType::NoIcon, title, text);
    });
}
