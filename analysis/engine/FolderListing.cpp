#include "analysis/engine/FolderListing.h"

#include <sys/stat.h>

FolderListing::FolderListing(const juce::File& folderToRead, const juce::String& pattern, juce::TimeSliceThread& sliceThread)
    : thread(sliceThread), folder(folderToRead), filter(pattern, "*", "listing")
{
    thread.addTimeSliceClient(this);
}

FolderListing::~FolderListing()
{
    thread.removeTimeSliceClient(this);
}

const std::set<juce::String>& FolderListing::getPaths() const
{
    static const std::set<juce::String> none;
    return isStillLoading() ? none : paths;
}

int FolderListing::useTimeSlice()
{
    if (!loading.load())
        return -1;
    // Opened here: even the folder's first entry can be a round trip to a share.
    if (entries == nullptr)
    {
        struct stat info{};
        if (::stat(folder.getFullPathName().toRawUTF8(), &info) == 0)
            identity = {static_cast<juce::uint64>(info.st_dev), static_cast<juce::uint64>(info.st_ino)};
    }
    if (entries == nullptr)
        entries = std::make_unique<juce::RangedDirectoryIterator>(folder, false, "*",
                                                                  juce::File::findFiles | juce::File::ignoreHiddenFiles);
    const juce::RangedDirectoryIterator end;
    for (int n = 0; n < entriesPerSlice; ++n)
    {
        if (*entries == end)
        {
            entries.reset();
            loading = false;
            sendChangeMessage();
            return -1; // done: the thread drops this client
        }
        const auto file = (*entries)->getFile();
        ++(*entries);
        if (filter.isFileSuitable(file))
            paths.insert(file.getFullPathName());
    }
    return 0;
}
