#include "engine/settings/SettingsFileCheck.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace settingsfile
{
namespace
{
bool startsWith(const std::string& text, std::size_t at, const char* prefix)
{
    return text.compare(at, std::strlen(prefix), prefix) == 0;
}

/** The position just past `terminator`, found from `from`, or the end of the text. */
std::size_t after(const std::string& text, std::size_t from, const char* terminator)
{
    const auto found = text.find(terminator, from);
    return found == std::string::npos ? text.size() : found + std::strlen(terminator);
}

/** The position just past the '>' that ends the tag opened at `from`, and whether the tag
    closes itself; '>' inside a quoted attribute value does not count. */
std::size_t endOfTag(const std::string& text, std::size_t from, bool& selfClosing)
{
    char quote = 0;
    for (std::size_t i = from; i < text.size(); ++i)
    {
        const char c = text[i];
        if (quote != 0)
        {
            if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
        {
            quote = c;
        }
        else if (c == '>')
        {
            selfClosing = text[i - 1] == '/';
            return i + 1;
        }
    }
    selfClosing = true; // an unfinished tag opens nothing that could nest further
    return text.size();
}

/** UTF-16 text has a zero byte beside every ASCII character: without the zeros, its markup
    reads as UTF-8 markup does. */
std::string withoutZeros(const char* data, std::size_t size)
{
    std::string text;
    text.reserve(size);
    for (std::size_t i = 0; i < size; ++i)
        if (data[i] != 0)
            text.push_back(data[i]);
    return text;
}

bool isSafe(const std::string& text)
{
    int depth = 0;
    std::size_t i = 0;
    while ((i = text.find('<', i)) != std::string::npos)
    {
        if (startsWith(text, i, "<!--"))
            i = after(text, i + 4, "-->");
        else if (startsWith(text, i, "<![CDATA["))
            i = after(text, i + 9, "]]>");
        else if (startsWith(text, i, "<!DOCTYPE"))
            return false;
        else if (startsWith(text, i, "<?"))
            i = after(text, i + 2, "?>");
        else if (startsWith(text, i, "</"))
        {
            depth = depth > 0 ? depth - 1 : 0;
            i = after(text, i + 2, ">");
        }
        else
        {
            bool selfClosing = false;
            i = endOfTag(text, i + 1, selfClosing);
            if (!selfClosing && ++depth > deepestNesting)
                return false;
        }
    }
    return true;
}
// As many links as the system follows in one path (Linux's own limit).
constexpr int mostLinksFollowed = 40;

std::string readLink(const std::string& path)
{
    std::string text(PATH_MAX, '\0');
    const auto length = ::readlink(path.c_str(), text.data(), text.size());
    if (length <= 0 || (std::size_t) length >= text.size())
        return {};
    text.resize((std::size_t) length);
    return text;
}

/** The path a link's text names. Its folder is taken as the system finds it (linked folders
    followed, ".." stepping out of the real folder): JUCE would remove ".." by text alone, and
    miss where a folder on the way is itself a link. */
std::string targetOf(const std::string& link, const std::string& text)
{
    const std::string path = text.front() == '/' ? text : link.substr(0, link.rfind('/') + 1) + text;
    const auto slash = path.rfind('/');
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    char* real = ::realpath(folder.c_str(), nullptr);
    if (real == nullptr)
        return path; // a folder that is not there: saving creates it as named
    std::string resolved(real);
    std::free(real);
    return (resolved == "/" ? "" : resolved) + path.substr(slash);
}
/** whyNotWritable's probe beside `file` is this followed by six letters and digits. */
juce::String probePrefix(const juce::File& file)
{
    return "." + file.getFileName() + "-";
}

bool isLowerHex(const juce::String& text)
{
    return text.isNotEmpty() && text.length() <= 8 && text.containsOnly("0123456789abcdef");
}

/** What JUCE counts from 2 onwards in a name that was taken. */
bool isCount(const juce::String& text)
{
    return text.isNotEmpty() && text.length() <= 9 && text.containsOnly("0123456789") && text[0] != '0' && text != "1";
}

/** What JUCE's TemporaryFile puts between "_temp" and the extension: a random 32-bit number in
    lower-case hex and, when that name was taken, a count, after an underscore where the number
    ends with a digit (File::getNonexistentChildFile). */
bool isTemporaryTag(const juce::String& tag)
{
    if (isLowerHex(tag))
        return true;
    const int underscore = tag.indexOfChar('_');
    if (underscore > 0)
    {
        const auto number = tag.substring(0, underscore);
        return isLowerHex(number) && juce::CharacterFunctions::isDigit(number.getLastCharacter())
               && isCount(tag.substring(underscore + 1));
    }
    const int lastLetter = tag.lastIndexOfAnyOf("abcdef");
    return lastLetter >= 0 && isLowerHex(tag.substring(0, lastLetter + 1)) && isCount(tag.substring(lastLetter + 1));
}

/** A name that JUCE gives the temporary file of a save of `file`. */
bool isTemporaryName(const juce::String& name, const juce::File& file)
{
    const auto prefix = file.getFileNameWithoutExtension() + "_temp";
    const auto extension = file.getFileExtension();
    return name.length() > prefix.length() + extension.length() && name.startsWith(prefix) && name.endsWith(extension)
           && isTemporaryTag(name.substring(prefix.length(), name.length() - extension.length()));
}

bool isProbeName(const juce::String& name, const juce::File& file)
{
    const auto prefix = probePrefix(file);
    return name.length() == prefix.length() + 6 && name.startsWith(prefix)
           && name.substring(prefix.length())
                  .containsOnly("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
}

/** The paths in `folder` whose names the test accepts. */
std::vector<std::string> namesIn(const std::string& folder, const std::function<bool(const juce::String&)>& accept)
{
    std::vector<std::string> paths;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return paths;
    while (const auto* entry = ::readdir(dir))
        if (accept(juce::String::fromUTF8(entry->d_name)))
            paths.push_back(folder + "/" + entry->d_name);
    ::closedir(dir);
    return paths;
}
} // namespace

juce::File followLinks(const juce::File& file)
{
    std::string path = file.getFullPathName().toStdString();
    for (int i = 0; i < mostLinksFollowed; ++i)
    {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            break;
        const auto text = readLink(path);
        if (text.empty())
            break;
        path = targetOf(path, text);
    }
    return juce::File(juce::String(path));
}

juce::String whyNotWritable(const juce::File& file)
{
    const auto folder = file.getParentDirectory();
    folder.createDirectory(); // what it cannot do, the probe below finds out
    std::string probe = folder.getFullPathName().toStdString() + "/" + probePrefix(file).toStdString() + "XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
        return juce::String(std::strerror(errno));
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

int removeLeftoverSaves(const juce::File& file)
{
    const auto candidates = namesIn(file.getParentDirectory().getFullPathName().toStdString(), [&](const juce::String& name) {
        return isTemporaryName(name, file) || isProbeName(name, file);
    });
    const auto now = std::time(nullptr);
    int removed = 0;
    for (const auto& path : candidates)
    {
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && now - info.st_mtime >= leftoverAgeSeconds
            && ::unlink(path.c_str()) == 0)
            ++removed;
    }
    return removed;
}

juce::File moveAside(const juce::File& file)
{
    const std::string from = file.getFullPathName().toStdString();
    for (int n = 1; n < 1000; ++n)
    {
        const std::string to = from + ".unreadable" + (n == 1 ? "" : "-" + std::to_string(n));
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return juce::File(juce::String(to));
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS)
            return {};
        // A file system that cannot refuse to replace: look first, then rename.
        struct stat info {};
        if (::lstat(to.c_str(), &info) == 0)
            continue;
        return ::rename(from.c_str(), to.c_str()) == 0 ? juce::File(juce::String(to)) : juce::File();
    }
    return {};
}

State inspect(const juce::File& file)
{
    // stat follows links: a link to a regular file is that file.
    struct stat info {};
    if (::stat(file.getFullPathName().toRawUTF8(), &info) != 0)
        return ::lstat(file.getFullPathName().toRawUTF8(), &info) == 0 ? State::notRegular : State::absent;
    if (!S_ISREG(info.st_mode))
        return State::notRegular;
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes))
        return State::unreadable;
    return isSafe(withoutZeros(static_cast<const char*>(bytes.getData()), bytes.getSize())) ? State::readable
                                                                                            : State::unreadable;
}

bool isSafeXml(const juce::String& text)
{
    return isSafe(text.toStdString());
}
} // namespace settingsfile
