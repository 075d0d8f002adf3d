#include "engine/settings/SettingsFileCheck.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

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
} // namespace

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
