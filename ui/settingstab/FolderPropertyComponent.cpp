#include "ui/settingstab/FolderPropertyComponent.h"

namespace
{
constexpr int pathRowHeight = 25; // JUCE's own row height
constexpr int problemHeight = 18;
constexpr int browseWidth = 35;
constexpr int browseOffset = 40; // the button's left edge, left of the text's
constexpr int recheckMs = 1000; // as often as the analysis list looks for its folder
const juce::Colour problemColour{0xffa00000};
} // namespace

FolderPropertyComponent::FolderPropertyComponent(const juce::Value& folderPath)
    : juce::TextPropertyComponent(folderPath, "Folder", 0, false, true),
      browseButton(juce::String::charToString((juce::juce_wchar) 0x2026))
{
    // A dropped folder would be appended to the text already there, making a path that is none.
    setInterestedInFileDrag(false);

    addAndMakeVisible(browseButton);
    browseButton.addListener(this);

    problem.setColour(juce::Label::textColourId, problemColour);
    problem.setFont(juce::Font(13.0f));
    problem.setMinimumHorizontalScale(1.0f);
    addChildComponent(problem);

    path.referTo(folderPath);
    path.addListener(this);
    showProblem();
    // A folder that is mounted, made or removed after the text was typed changes the reason.
    startTimer(recheckMs);
}

FolderPropertyComponent::~FolderPropertyComponent()
{
    stopTimer();
    path.removeListener(this);
    browseButton.removeListener(this);
}

juce::String FolderPropertyComponent::problemWith(const juce::String& text)
{
    if (text.isEmpty())
        return "No folder given: folder watching is off.";
    if (!juce::File::isAbsolutePath(text))
        return "Not a full path: folder watching is off.";
    const juce::File folder(text);
    if (folder.isDirectory())
        return {};
    if (folder.exists())
        return "Not a folder: folder watching is off.";
    // Watching goes on: the folder is looked for at each tick and listed once it is there (a
    // disk or a share mounted later, a drop box that the delivery system makes).
    return "No such folder yet: watching for it.";
}

juce::File FolderPropertyComponent::startFolderFor(const juce::String& text)
{
    if (juce::File::isAbsolutePath(text) && juce::File(text).isDirectory())
        return juce::File(text);
    const auto music = juce::File::getSpecialLocation(juce::File::userMusicDirectory);
    if (music.isDirectory())
        return music;
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory);
}

void FolderPropertyComponent::refresh()
{
    juce::TextPropertyComponent::refresh();
    showProblem();
}

void FolderPropertyComponent::timerCallback()
{
    if (problemWith(path.toString()) != problem.getText())
        showProblem();
}

// A reason takes a second line, so the row grows and the panel lays its rows out again.
void FolderPropertyComponent::showProblem()
{
    const auto reason = problemWith(path.toString());
    problem.setText(reason, juce::dontSendNotification);
    problem.setVisible(reason.isNotEmpty());

    const int height = reason.isEmpty() ? pathRowHeight : pathRowHeight + problemHeight;
    if (height != preferredHeight)
    {
        preferredHeight = height;
        if (auto* panel = findParentComponentOfClass<juce::PropertyPanel>())
            panel->resized();
    }
    resized();
    repaint();
}

void FolderPropertyComponent::resized()
{
    auto content = getLookAndFeel().getPropertyComponentContentPosition(*this);
    content.setHeight(juce::jmin(content.getHeight(), pathRowHeight - 3));
    if (auto* editor = getChildComponent(0))
        editor->setBounds(content);
    browseButton.setBounds(content.getX() - browseOffset, content.getY(), browseWidth, content.getHeight());
    problem.setBounds(content.getX(), pathRowHeight - 2, content.getWidth(), problemHeight);
}

void FolderPropertyComponent::paint(juce::Graphics& g)
{
    if (!problem.isVisible())
    {
        juce::TextPropertyComponent::paint(g);
        return;
    }
    // The name stays beside the path rather than centred on the taller row.
    auto& lf = getLookAndFeel();
    lf.drawPropertyComponentBackground(g, getWidth(), getHeight(), *this);
    g.setColour(findColour(juce::PropertyComponent::labelTextColourId).withMultipliedAlpha(isEnabled() ? 1.0f : 0.6f));
    g.setFont((float) juce::jmin(pathRowHeight, 24) * 0.65f); // as JUCE's rows
    g.drawFittedText(getName(), 3, 1, browseButton.getX() - 5, pathRowHeight - 3, juce::Justification::centredLeft, 1);
}

void FolderPropertyComponent::buttonClicked(juce::Button*)
{
    // JUCE's own dialog: modal, the same under every desktop, and it leaves the process's
    // working folder and environment alone while the engine's threads run.
    juce::FileChooser chooser("Choose a folder...", startFolderFor(getText()), {}, false);
    juce::Component::SafePointer<FolderPropertyComponent> self(this);
    if (!chooser.browseForDirectory() || self == nullptr)
        return;
    setText(chooser.getResult().getFullPathName());
    refresh();
}

void FolderPropertyComponent::valueChanged(juce::Value&)
{
    showProblem();
}
