#include "engine/livelog/LogFile.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestal
{

void showLogFileMessageBox (const juce::String& text)
{
    juce::MessageManager::callAsync ([text]
    {
        auto* app = juce::JUCEApplicationBase::getInstance();
        const auto title = app != nullptr ? app->getApplicationName() : juce::String ("Kestal Loudness Meter");
        juce::NativeMessageBox::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, title, text);
    });
}

} // namespace kestal
