#include "ui/settingstab/FolderPropertyComponent.h"

#include "analysis/engine/FileNames.h"

namespace
{
constexpr int pathRowHeight = 25; // JUCE's own row height
constexpr int problemHeight = 18;
constexpr int browseWidth = 35;
constexpr int browseOffset = 40; // the button's left edge, left of the text's
constexpr int recheckMs = 1000; // as often as the analysis list looks for its folder
const juce::Colour problemColour{0xffa00000};
} // namespace

FolderPropertyComponent::FolderPropertyComponent(AnalysisFileList& fileList)
    : juce::TextPropertyComponent(fileList.watchFolder, "Folder", 0, false, true),
      list(fileList),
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

    path.referTo(list.watchFolder);
    path.addListener(this);
    watching.referTo(list.watchEnabled);
    watching.addListener(this);
    renewStuckLooker();
    valueChanged(path);
    // A folder that is mounted, made or removed after the text was typed changes the reason.
    startTimer(recheckMs);
}

FolderPropertyComponent::~FolderPropertyComponent()
{
    stopTimer();
    watching.removeListener(this);
    path.removeListener(this);
    browseButton.removeListener(this);
}

juce::String FolderPropertyComponent::problemWith(const juce::String& text)
{
    std::optional<FolderLook> look;
    if (juce::File::isAbsolutePath(text))
        look = FolderLook::of(filenames::native(juce::File(text)));
    return problemWith(text, look, true, {});
}

juce::String FolderPropertyComponent::problemWith(const juce::String& text, const std::optional<FolderLook>& look,
                                                  bool watchingOn, const juce::String& listingFailure)
{
    if (text.isEmpty())
        return "No folder given: folder watching is off.";
    if (!juce::File::isAbsolutePath(text))
        return "Not a full path: folder watching is off.";
    if (!look.has_value())
        return {};
    switch (look->kind)
    {
    case FolderLook::Kind::missing:
        // Watching goes on: the folder is looked for at each tick and listed once it is there
        // (a disk or a share mounted later, a drop box that the delivery system makes).
        return watchingOn ? "No such folder yet: watching for it." : "No such folder: folder watching is off.";
    case FolderLook::Kind::notAFolder:
        // The path is looked at each tick as a missing folder is: a folder made there is taken.
        return watchingOn ? "Not a folder: watching for one there." : "Not a folder: folder watching is off.";
    case FolderLook::Kind::unreachable:
        return "Cannot be reached: " + look->whyNot() + ".";
    case FolderLook::Kind::folder:
        break;
    }
    if (look->error != 0)
        return "Cannot be read: " + look->whyNot() + ".";
    if (watchingOn && listingFailure.isNotEmpty())
        return "Cannot be read: " + listingFailure + ".";
    return {};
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

// A looker whose call has not come back for a while waits on a share that does not answer: a path
// typed since is looked at by a new one, and the old one's thread ends when its call returns.
void FolderPropertyComponent::renewStuckLooker()
{
    if (looker != nullptr && looker->msBusy() <= AnalysisFileList::promptLookMs)
        return;
    looker = std::make_unique<FileLooker>([this](FileLooker::Answer answer) { lookAnswered(std::move(answer)); },
                                          "folder row look");
}

FileLooker::Job FolderPropertyComponent::lookJob() const
{
    const auto text = path.toString();
    if (!juce::File::isAbsolutePath(text))
        return {};
    return {filenames::native(juce::File(text)), {}};
}

// Each second a look goes out, unless the last one has not come back: then the row says that
// the folder does not answer, once it has waited a while for it.
void FolderPropertyComponent::timerCallback()
{
    if (looker->isLooking())
    {
        if (answering && looker->msOut() > notAnsweringMs)
        {
            answering = false;
            showProblem();
        }
        return;
    }
    if (auto job = lookJob(); !job.folder.empty())
    {
        lookedFor = job.folder;
        looker->post(std::move(job));
    }
    // The list's listing may have failed, or read the folder, since.
    if (currentProblem() != problem.getText())
        showProblem();
}

void FolderPropertyComponent::lookAnswered(FileLooker::Answer answer)
{
    // A look at a path typed over since says nothing of the text now.
    if (!answer.folder.has_value() || lookJob().folder != lookedFor)
        return;
    look = answer.folder;
    answering = true;
    if (currentProblem() != problem.getText())
        showProblem();
}

juce::String FolderPropertyComponent::currentProblem() const
{
    if (!answering && juce::File::isAbsolutePath(path.toString()))
        return notAnsweringText;
    return problemWith(path.toString(), look, static_cast<int>(watching.getValue()) != 0, list.getListingFailure());
}

// A reason takes a second line, so the row grows and the panel lays its rows out again.
void FolderPropertyComponent::showProblem()
{
    const auto reason = currentProblem();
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

// A new text is looked at at once, for a moment at most, so that the row says straight away what
// it names; a folder that does not answer in that moment is said not to.
void FolderPropertyComponent::valueChanged(juce::Value& changed)
{
    if (changed.refersToSameSourceAs(path))
    {
        look.reset();
        answering = true;
        renewStuckLooker();
        if (auto job = lookJob(); !job.folder.empty())
        {
            const auto answer = looker->lookNow(std::move(job), AnalysisFileList::promptLookMs);
            answering = answer.has_value();
            if (answering)
                look = answer->folder;
        }
    }
    showProblem();
}
