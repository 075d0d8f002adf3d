#pragma once
// The watched folder's path as editable text, with a button that picks a folder in a dialog.

#include <juce_gui_basics/juce_gui_basics.h>

/** The text is bound to the given Value. A text that names no folder to watch leaves folder
    watching off, and a folder that is not there yet is watched for; the row then says so on a
    line below the path, and follows the folder as it comes and goes. */
class FolderPropertyComponent : public juce::TextPropertyComponent,
                                private juce::Button::Listener,
                                private juce::Value::Listener,
                                private juce::Timer
{
public:
    explicit FolderPropertyComponent(const juce::Value& folderPath);
    ~FolderPropertyComponent() override;

    /** Why a text names no folder to watch, or "" when it names one: it must be a full path to
        a folder that exists, as the analysis file list takes it. */
    static juce::String problemWith(const juce::String& text);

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
    void showProblem();

    juce::TextButton browseButton;
    juce::Label problem;
    juce::Value path; // the bound Value, heard so that the reason follows every change

    JUCE_DECLARE_NON_COPYABLE(FolderPropertyComponent)
};
