#include "analysis/tab/AddFilesDialog.h"

#include "analysis/engine/FileNames.h"

namespace analysistab
{
namespace
{
constexpr int browserFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                           | juce::FileBrowserComponent::canSelectMultipleItems;
} // namespace

/** Audio files by their names' program form. The browser's listing thread calls it with each
    file's path as JUCE holds it; the browser itself lets every folder through. */
struct AddFilesDialog::ProgramNameFilter : juce::FileFilter
{
    explicit ProgramNameFilter(const juce::String& pattern) : juce::FileFilter({}), wildcards(pattern, {}, {}) {}

    bool isFileSuitable(const juce::File& file) const override
    {
        return wildcards.isFileSuitable(juce::File(filenames::programPath(file.getFullPathName())));
    }

    bool isDirectorySuitable(const juce::File&) const override { return true; } // not asked: files only

    const juce::WildcardFileFilter wildcards;
};

/** What juce::FileChooser makes for its own dialog, in the same order (the box shows the
    browser, which uses the filter). */
struct AddFilesDialog::Parts
{
    Parts(const juce::String& title, const juce::File& startFolder, const juce::String& pattern)
        : filter(pattern),
          browser(browserFlags, startFolder, &filter, nullptr),
          box(title, {}, browser, false, browser.findColour(juce::AlertWindow::backgroundColourId), nullptr)
    {
    }

    ~Parts() { box.exitModalState(0); }

    juce::Array<juce::File> chosen() const
    {
        juce::Array<juce::File> files;
        for (int i = 0; i < browser.getNumSelectedFiles(); ++i)
            files.add(juce::File(filenames::programPath(browser.getSelectedFile(i).getFullPathName())));
        return files;
    }

    ProgramNameFilter filter;
    juce::FileBrowserComponent browser;
    juce::FileChooserDialogBox box;
};

AddFilesDialog::AddFilesDialog(const juce::String& title, const juce::File& startFolder, const juce::String& pattern)
    : parts(std::make_shared<Parts>(title, startFolder, pattern))
{
}

AddFilesDialog::~AddFilesDialog() = default;

void AddFilesDialog::launch(Callback done)
{
    parts->box.centreWithDefaultSize(nullptr);
    // The callback comes after the modal state has ended, from the message loop: by then this
    // object may be gone, and it holds the parts only while it runs.
    auto whenClosed = [weak = std::weak_ptr<Parts>(parts), done = std::move(done)](int result) {
        const auto held = weak.lock();
        if (held == nullptr)
            return;
        held->box.setVisible(false);
        done(result != 0 ? held->chosen() : juce::Array<juce::File>());
    };
    parts->box.enterModalState(true, juce::ModalCallbackFunction::create(std::move(whenClosed)), false);
}
} // namespace analysistab
