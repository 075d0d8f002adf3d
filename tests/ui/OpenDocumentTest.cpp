// Links open through the desktop's opener: one argument, no shell, no child left behind.

#include "common/Poll.h"
#include "engine/TemporaryHome.h"
#include "platform/os/OpenDocument.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
/** An xdg-open of the test's own, first on PATH, that writes its arguments one per line. */
struct FakeOpener
{
    TemporaryHome home;
    juce::File record = home.getFolder().getChildFile("arguments.txt");
    std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";

    FakeOpener()
    {
        const juce::File opener = home.getFolder().getChildFile("bin/xdg-open");
        opener.getParentDirectory().createDirectory();
        opener.replaceWithText("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                               + record.getFullPathName() + ".part'\nmv '" + record.getFullPathName() + ".part' '"
                               + record.getFullPathName() + "'\n",
                               false, false, "\n");
        opener.setExecutePermission(true);
        ::setenv("PATH", (opener.getParentDirectory().getFullPathName().toStdString() + ":" + oldPath).c_str(), 1);
    }
    ~FakeOpener() { ::setenv("PATH", oldPath.c_str(), 1); }

    juce::StringArray waitForArguments() const
    {
        testwait::pollUntil([this] { return record.existsAsFile(); }, testwait::guardMs, 10);
        juce::StringArray lines;
        record.readLines(lines);
        lines.removeEmptyStrings();
        return lines;
    }
};

/** The children of this process that have ended but were never waited for. */
int zombieChildren()
{
    int zombies = 0;
    for (const auto& entry : juce::RangedDirectoryIterator(juce::File("/proc"), false, "*", juce::File::findDirectories))
    {
        const juce::String stat = entry.getFile().getChildFile("stat").loadFileAsString();
        // pid (name) state ppid ...: the name may hold spaces, so read from the last ')'.
        const auto fields = juce::StringArray::fromTokens(stat.fromLastOccurrenceOf(")", false, false), " ", "");
        if (fields.size() > 2 && fields[1] == "Z" && fields[2].getIntValue() == (int) ::getpid())
            ++zombies;
    }
    return zombies;
}

/** Waits for the opener's child to be reaped by the program itself: no waitpid here. */
bool noZombieLeft()
{
    return testwait::pollUntil([] { return zombieChildren() == 0; }, testwait::guardMs, 10);
}

TEST(OpenDocument, AddressIsOneArgumentAndTheChildIsReaped)
{
    {
        // The fixture sees a zombie when there is one.
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(0);
        EXPECT_TRUE(testwait::pollUntil([] { return zombieChildren() == 1; }, testwait::guardMs, 10));
        ::waitpid(child, nullptr, 0);
    }

    FakeOpener opener;
    const juce::String address = "https://kestal.example.org/a b;touch /tmp/kestal-pwned$(id)'\"";
    ASSERT_TRUE(openDocument(address));
    EXPECT_EQ(opener.waitForArguments(), juce::StringArray(address));
    EXPECT_TRUE(noZombieLeft());
    EXPECT_FALSE(juce::File("/tmp/kestal-pwned").exists());
}

TEST(OpenDocument, OnlyWebAndMailAddresses)
{
    FakeOpener opener;
    for (const char* address : {"file:///etc/passwd", "/usr/bin/xterm", "javascript:alert(1)", "", "https://a\nb"})
        EXPECT_FALSE(openDocument(address)) << address;
    EXPECT_TRUE(openDocument("mailto:support@kestal.example.org"));
    EXPECT_EQ(opener.waitForArguments(), juce::StringArray("mailto:support@kestal.example.org"));
    EXPECT_TRUE(noZombieLeft());
}
} // namespace
