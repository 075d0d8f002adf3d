#include "ui/app/Application.h"

#include "analysis/readers/FileFormats.h"
#include "engine/input/AudioInputList.h"
#include "engine/livelog/LogFile.h"
#include "engine/processor/Processor.h"
#include "engine/processor/UserNotice.h"
#include "engine/settings/Settings.h"
#include "filters/Filter.h"
#include "platform/display/DisplayLoss.h"
#include "platform/display/ScreenDepths.h"
#include "platform/version/Version.h"
#include "ui/app/AppWindow.h"
#include "ui/lookandfeel/MeterLookAndFeel.h"

#include <cstdio>

Application::Application() : quitSignals([this] { systemRequestedQuit(); })
{
}

Application::~Application()
{
    window.reset();
    log.reset();
    processor.reset();
    inputList.reset();
    settings.reset();
    displayLoss.reset();
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    lookAndFeel.reset();
}

const juce::String Application::getApplicationVersion()
{
    return getVersionString();
}

bool Application::isColourDepthSufficient(const std::vector<int>& screenDepths)
{
    return ::isColourDepthSufficient(screenDepths);
}

void Application::showFatalError(const juce::String& text, bool canShowBox)
{
    std::fprintf(stderr, "%s: %s\n", getApplicationName().toRawUTF8(), text.toRawUTF8());
    std::fflush(stderr);
    // Once quit is posted JUCE runs no message loop, so a box that must be seen blocks here.
    if (canShowBox)
        juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::NoIcon, getApplicationName(), text, "OK");
    setApplicationReturnValue(1);
    quit();
}

bool Application::checkMachine()
{
    if (!detectSSE2())
    {
        showFatalError("This application requires support for SSE2 instructions.", true);
        return false;
    }
    std::string whyNot;
    const auto screens = readScreenDepths(whyNot);
    if (!screens)
    {
        // No window can exist anywhere: one line for whoever started the program.
        std::fprintf(stderr, "%s: %s\n", getApplicationName().toRawUTF8(), whyNot.c_str());
        setApplicationReturnValue(1);
        quit();
        return false;
    }
    if (!isColourDepthSufficient(screens->depths))
    {
        showFatalError("This application requires at least 16-bit color.", canOpenWindows(*screens));
        return false;
    }
    return true;
}

void Application::initialise(const juce::String&)
{
    if (!checkMachine())
        return;
    createObjects();
    displayLoss = std::make_unique<DisplayLoss>([this] { writeSettingsNow(); });
    window->setVisible(true);
    // Brings the new window to the front without re-creating it (always-on-top would).
    window->toFront(true);
    // Said on standard error already, which a user who started the program from the desktop
    // never sees: the box comes once the message loop runs, after the window.
    if (const auto notice = settings->getLoadNotice(); notice.isNotEmpty())
        showUserNotice(notice);
}

void Application::createObjects()
{
    lookAndFeel = std::make_unique<MeterLookAndFeel>();
    juce::LookAndFeel::setDefaultLookAndFeel(lookAndFeel.get());

    settings = std::make_unique<Settings>();
    log = std::make_unique<LogFile>(settings.get());
    processor = std::make_unique<Processor>(log.get(), settings.get());

    // The restored files are opened through the Processor's formats: they are registered and
    // handed over first.
    registerFileFormats(processor->getFormats());
    settings->analysisFiles.setProcessor(processor.get());
    settings->analysisFiles.loadFromXml(*settings->propertiesFile);

    inputList = std::make_unique<AudioInputList>(settings.get());
    processor->setInputList(inputList.get());

    window = std::make_unique<AppWindow>(*processor, *log, *settings, *inputList);
}

// The window keeps its bounds in the settings as it moves; the settings page puts its layout
// there only when destroyed, so it is asked for it here.
void Application::writeSettingsNow()
{
    if (window != nullptr)
        window->getTabBox().storeSettingsPageLayout();
    if (settings != nullptr)
        settings->writeNow();
}

// The settings are written first, while the window and every page still stand: a desktop
// session that ends takes the X server away moments after its quit request, and whatever the
// program meant to write after its window went would then never be written. The destructor
// writes them again, for what changed since (nothing, unless an analysis ended meanwhile).
void Application::shutdown()
{
    writeSettingsNow();
    if (displayLoss != nullptr)
        displayLoss->doneWriting();
    if (inputList != nullptr)
        if (auto* input = inputList->getCurrentInput())
            input->stop();
    if (processor != nullptr)
        processor->stopProcessing();
    // The analysed files read through the Processor's formats: no analysis runs past here.
    if (settings != nullptr)
        settings->analysisFiles.stopAnalysis();
    if (window != nullptr)
        window->setVisible(false);
}
