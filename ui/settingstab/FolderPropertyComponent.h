#pragma once
// The watched folder's path as editable text, with a button that picks a folder in a dialog.

#include "analysis/engine/AnalysisFileList.h"
#include "analysis/engine/FileLooker.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** The text is bound to the list's "Folder Watch" Value. A text that names no folder to watch
    leaves folder watching off, a folder that is not there yet is watched for, and one that is
    there but cannot be read is tried again; the row then says so on a line below the path, and
    follows the folder as it comes and goes. The folder is looked at on a thread of the row's
    own: a share that stops answering holds up that thread, and the row says it does not answer. */
class FolderPropertyComponent : public juce::TextPropertyComponent,
                                private juce::Button::Listener,
                                private juce::Value::Listener,
                                private juce::Timer
{
public:
    explicit FolderPropertyComponent(AnalysisFileList& list);
    ~FolderPropertyComponent() override;

    /** Why a text names no folder to watch while watching is on, or "" when it names one: it
        must be a full path to a folder that exists and can be read, as the analysis file list
        takes it. Looks at the disk on the calling thread. */
    static juce::String problemWith(const juce::String& text);

    /** The same from what a look at the folder found (none when it has not answered yet),
        whether watching is on, and why the list's last listing of it failed. */
    static juce::String problemWith(const juce::String& text, const std::optional<FolderLook>& look, bool watching,
                                    const juce::String& listingFailure);

    /** Said while a look at the folder has not come back for `notAnsweringMs`. */
    static constexpr const char* notAnsweringText = "No answer from the folder: waiting for it.";
    static constexpr int notAnsweringMs = 3000;

    /** Where the folder dialog opens: the folder in the text when the text is a full path to
        an existing folder, else the user's music folder, else the home folder. */
    static juce::File startFolderFor(const juce::String& text);

    juce::Button& getBrowseButton() { return browseButton; }
    /** The reason shown below the path ("" while the path is usable). */
    juce::String getProblemText() const { return problem.getText(); }

    void refresh() override;
    void resized() override;
    void paint(juce::Graphics& g) override;

private:
    void buttonClicked(juce::Button* button) override;
    void valueChanged(juce::Value& value) override;
    void timerCallback() override;
    void renewStuckLooker();
    FileLooker::Job lookJob() const;
    void lookAnswered(FileLooker::Answer answer);
    juce::String currentProblem() const;
    void showProblem();

    AnalysisFileList& list;
    juce::TextButton browseButton;
    juce::Label problem;
    juce::Value path;     // the bound Value, heard so that the reason follows every change
    juce::Value watching; // "Folder Watch Enabled"
    std::optional<FolderLook> look; // of the folder the text names now; none until it answers
    bool answering = true;          // the last look came back in time
    std::string lookedFor;          // the folder the look out was posted for
    // Last: no answer is handed over once the members it reaches have gone.
    std::unique_ptr<FileLooker> looker;

    JUCE_DECLARE_NON_COPYABLE(FolderPropertyComponent)
};
