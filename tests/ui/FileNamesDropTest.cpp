// A file dropped on the analysis page whose name is not UTF-8 (Latin-1, as a disk written
// elsewhere leaves it): X11 drag and drop hands it over as a percent-encoded URI of its bytes.

#include "AnalysisPageKit.h"
#include "X11TestTools.h"
#include "analysis/FileNamesKit.h"

#include <cctype>

using namespace analysispage;
using namespace filenamestest;

namespace
{
class FileNamesDrop : public AnalysisPageTest
{
protected:
    void SetUp() override
    {
        if (!hasDisplay())
            GTEST_SKIP() << "no display: the test script starts one";
        AnalysisPageTest::SetUp();
    }

    /** The file:// URI of a path given by its bytes, each byte outside ASCII's letters, digits
        and "/._-" percent-encoded, as file managers send them. */
    static juce::String uriOf(const std::string& path)
    {
        juce::String uri = "file://";
        for (const unsigned char c : path)
            if ((c < 0x80 && std::isalnum(c) != 0) || c == '/' || c == '.' || c == '_' || c == '-')
                uri << juce::String::charToString(static_cast<juce::juce_wchar>(c));
            else
                uri << "%" << juce::String::toHexString(static_cast<int>(c)).paddedLeft('0', 2).toUpperCase();
        return uri;
    }
};
} // namespace

// Listed by the path that the watched folder and the stored list know it by (else it would be
// listed twice, and stored by bytes that are no text), and shown by its name.
TEST_F(FileNamesDrop, ADroppedFileWithALatin1NameIsListedByItsOwnPathAndShownByItsName)
{
    RemovedAtEnd made;
    const auto path = made.add(childPath(audioFolder(), "caf\xe9 cr\xe8me.wav"));
    ASSERT_TRUE(writeBytes(path, wavBytes(home.getFolder(), 48000, {sine(48000, 1000, 0.3, 0.5)})));
    openPage();
    auto& box = listBox();
    const auto target = static_cast<unsigned long>(reinterpret_cast<juce::pointer_sized_uint>(box.getPeer()->getNativeHandle()));
    const juce::Array<juce::Point<int>> dragPath{onScreen(page(), {5, 5}), onScreen(box, box.getLocalBounds().getCentre())};
    {
        XdndSource source(target, dragPath, {uriOf(path)});
        ASSERT_TRUE(runUntil([&] { return source.isDone(); }, 20000));
        EXPECT_EQ(source.getError(), "");
    }
    ASSERT_TRUE(runUntil([&] { return list().getNumFiles() == 1; }, 10000));
    const auto file = list().getFile(0);
    EXPECT_EQ(file->file.getFullPathName(), filenames::fromNative(path));
    EXPECT_EQ(file->getName(), juce::String::fromUTF8("caf\xc3\xa9 cr\xc3\xa8me.wav"));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(file->isFinished()) << file->getRefusal();
    EXPECT_EQ(file->getChecksum(), checksumOf(path));
}
