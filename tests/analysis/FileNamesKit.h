#pragma once
// Files whose names are bytes that are not UTF-8, as an old FTP client, a zip unpacked here or a
// disk written elsewhere leaves them: made and read by those bytes, with the system's calls,
// since juce::File takes every path as UTF-8.

#include "analysis/engine/AnalysisFileList.h"
#include "analysis/engine/FileNames.h"

#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace filenamestest
{
/** A name as it is on disk, and as the page and the log show it. */
struct Name
{
    std::string bytes;
    juce::String shown;
};

/** The names a user found mishandled: Latin-1 letters (one of them leading, two of them making
    a byte pair that no UTF-8 has), Windows-1252's curly quote, dash and euro sign, a carriage
    return, and a plain name beside them. */
inline std::vector<Name> awkwardNames()
{
    return {
        {"caf\xe9.wav", juce::String::fromUTF8("caf\xc3\xa9.wav")},
        {"x\xff\xfe.wav", juce::String::fromUTF8("x\xc3\xbf\xc3\xbe.wav")},
        {"\xc9" "cole.wav", juce::String::fromUTF8("\xc3\x89" "cole.wav")},
        {"M\xfcller Promo.wav", juce::String::fromUTF8("M\xc3\xbcller Promo.wav")},
        {"Don\x92t Stop \x96 \x80" "5.wav", juce::String::fromUTF8("Don\xe2\x80\x99t Stop \xe2\x80\x93 \xe2\x82\xac" "5.wav")},
        {"two\rlines.wav", "two\rlines.wav"},
        {"plain.wav", "plain.wav"},
    };
}

/** The path of a child by its bytes. */
inline std::string childPath(const juce::File& folder, const std::string& name)
{
    return filenames::native(folder) + "/" + name;
}

/** The program's file for a path given by its bytes. */
inline juce::File programFile(const std::string& path)
{
    return juce::File(filenames::fromNative(path));
}

inline bool writeBytes(const std::string& path, const juce::MemoryBlock& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.getData(), bytes.getSize()) == static_cast<ssize_t>(bytes.getSize());
    return ::close(fd) == 0 && written;
}

inline juce::MemoryBlock readBytes(const std::string& path)
{
    juce::MemoryBlock bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return bytes;
}

/** The checksum the analysis gives the content of the file at a path given by its bytes. */
inline juce::String checksumOf(const std::string& path)
{
    return juce::MD5(readBytes(path)).toHexString();
}

/** Each listed file's path, by its bytes, with its checksum. */
inline std::map<std::string, juce::String> checksums(const AnalysisFileList& list)
{
    std::map<std::string, juce::String> result;
    for (int i = 0; i < list.getNumFiles(); ++i)
        result[filenames::native(list.getFile(i)->file)] = list.getFile(i)->getChecksum();
    return result;
}

/** Removes the files and folders it was given when it goes, the last given first (a folder's
    files before the folder): JUCE cannot remove a folder holding names that are not UTF-8, so a
    test's private home would stay behind. */
class RemovedAtEnd
{
public:
    RemovedAtEnd() = default;
    RemovedAtEnd(const RemovedAtEnd&) = delete;
    RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;
    ~RemovedAtEnd()
    {
        for (auto path = paths.rbegin(); path != paths.rend(); ++path)
            std::remove(path->c_str());
    }

    std::string add(const std::string& path)
    {
        paths.push_back(path);
        return path;
    }

private:
    std::vector<std::string> paths;
};
} // namespace filenamestest
