#pragma once
// The "+" button's dialog: JUCE's own file browser in its dialog box, as juce::FileChooser shows
// it, made so that a file whose name is not UTF-8 is shown and comes back as the path the
// watched folder and the stored list know it by.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace analysistab
{
/** juce::FileChooser's own dialog (no desktop helper), opened to pick several files, without
    its two losses of names that are not UTF-8. JUCE holds such a name as its bytes, and some of
    its string calls step through them by lead bytes while others decode them:
    - Its wildcard filter steps over the bytes after a Latin-1 letter: "caf\xe9.wav" does not
      match "*.wav" and is not shown. Here the pattern is matched against the name's program
      form (filenames::programPath), in which every byte is a character of its own.
    - juce::FileChooser hands its results over as URLs and decodes them again: a name that
      holds "\xe0 " (Latin-1 "à" before a space) comes back as its folder. Here the chosen files
      are taken from the browser, which holds their bytes as they are.
    The chosen files come back in the program's form, as a dropped file does.

    Message thread only. The dialog is modal but does not block: launch() returns at once. */
class AddFilesDialog
{
public:
    using Callback = std::function<void(const juce::Array<juce::File>& chosen)>;

    /** `pattern`: wildcards such as "*.wav;*.flac", matched without case. */
    AddFilesDialog(const juce::String& title, const juce::File& startFolder, const juce::String& pattern);
    /** Closes the dialog if it is still open; its callback is then not called. */
    ~AddFilesDialog();

    /** Shows the dialog. `done` is called once, when it closes, with the chosen files in the
        browser's order (none when it was cancelled); it may destroy this object. */
    void launch(Callback done);

private:
    struct ProgramNameFilter;
    struct Parts;
    std::shared_ptr<Parts> parts; // shared with the modal callback while that runs

    JUCE_DECLARE_NON_COPYABLE(AddFilesDialog)
};
} // namespace analysistab
