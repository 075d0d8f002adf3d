#pragma once
// What the file-analysis tests share: a private home folder with the test's thread as the
// message thread, the program's own wiring of settings store, Processor and analysis list,
// WAV files written sample by sample, and the analysis log read back.

#include "analysis/engine/AnalysisFileList.h"
#include "analysis/readers/FileFormats.h"
#include "engine/MessageLoop.h"
#include "engine/TemporaryHome.h"
#include "engine/livelog/LogFile.h"
#include "engine/processor/Processor.h"
#include "engine/settings/Settings.h"
#include "platform/FfmpegFixtures.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include <atomic>
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace analysistest
{
using Channels = std::vector<std::vector<float>>;

/** Runs the message loop until the condition holds; false when the time runs out first. */
inline bool runUntil(const std::function<bool()>& condition, int timeoutMs = 120000)
{
    return runMessageLoopUntil(condition, timeoutMs);
}

/** Runs the message loop for `ms`, and on until the messages posted so far (and those they
    post) have been delivered, however long a loaded machine takes to deliver them. */
inline void pump(int ms = 50)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
    deliverPostedMessages();
}

inline void putLittleEndian(juce::MemoryOutputStream& out, juce::uint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.writeByte(static_cast<char>((value >> (8 * i)) & 0xff));
}

/** A RIFF WAV of 16- or 24-bit integers or 32-bit floats, written here byte by byte so that any
    rate and channel count can be made, including ones that no writer would accept. */
inline void writeWav(const juce::File& file, double rate, const Channels& channels, int bits = 16)
{
    const int numChannels = static_cast<int>(channels.size());
    const size_t frames = channels.empty() ? 0 : channels[0].size();
    const int bytesPerSample = bits / 8;
    const auto dataBytes = static_cast<juce::uint32>(frames * static_cast<size_t>(numChannels * bytesPerSample));
    juce::MemoryOutputStream out;
    out.write("RIFF", 4);
    putLittleEndian(out, 36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    putLittleEndian(out, 16, 4);
    putLittleEndian(out, bits == 32 ? 3 : 1, 2);
    putLittleEndian(out, static_cast<juce::uint32>(numChannels), 2);
    putLittleEndian(out, static_cast<juce::uint32>(rate), 4);
    putLittleEndian(out, static_cast<juce::uint32>(rate) * static_cast<juce::uint32>(numChannels * bytesPerSample), 4);
    putLittleEndian(out, static_cast<juce::uint32>(numChannels * bytesPerSample), 2);
    putLittleEndian(out, static_cast<juce::uint32>(bits), 2);
    out.write("data", 4);
    putLittleEndian(out, dataBytes, 4);
    for (size_t i = 0; i < frames; ++i)
        for (const auto& channel : channels)
        {
            const float x = channel[i];
            if (bits == 32)
            {
                juce::uint32 raw = 0;
                std::memcpy(&raw, &x, 4);
                putLittleEndian(out, raw, 4);
                continue;
            }
            const double full = bits == 16 ? 32767.0 : 8388607.0;
            const auto q = static_cast<juce::int32>(std::lround(juce::jlimit(-1.0, 1.0, static_cast<double>(x)) * full));
            putLittleEndian(out, static_cast<juce::uint32>(q), bytesPerSample);
        }
    ASSERT_TRUE(file.replaceWithData(out.getData(), out.getDataSize()));
}

/** The bytes of such a WAV, written by way of a scratch file in a folder that no test lists. */
inline juce::MemoryBlock wavBytes(const juce::File& scratchFolder, double rate, const Channels& channels)
{
    const auto scratch = scratchFolder.getChildFile("scratch.wav");
    writeWav(scratch, rate, channels);
    juce::MemoryBlock bytes;
    EXPECT_TRUE(scratch.loadFileAsData(bytes));
    scratch.deleteFile();
    return bytes;
}

/** Ogg's page checksum: CRC-32 with polynomial 0x04c11db7, not reflected, starting at 0, over
    the page with its checksum field zeroed. */
inline juce::uint32 oggChecksum(const juce::uint8* page, size_t size)
{
    juce::uint32 crc = 0;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= static_cast<juce::uint32>(i >= 22 && i < 26 ? 0 : page[i]) << 24;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

/** Gives the Ogg page of `size` bytes the granule position `granule`, with a valid checksum. */
inline void setOggGranule(juce::uint8* page, size_t size, juce::uint64 granule)
{
    for (int i = 0; i < 8; ++i)
        page[6 + i] = static_cast<juce::uint8>(granule >> (8 * i));
    const auto crc = oggChecksum(page, size);
    for (int i = 0; i < 4; ++i)
        page[22 + i] = static_cast<juce::uint8>(crc >> (8 * i));
}

/** What a sine of peak a in one channel reads near 1 kHz, in LKFS. */
inline double loudnessOfTone(double amplitude)
{
    return 20.0 * std::log10(amplitude) - 3.01;
}

inline std::vector<float> sine(double rate, double frequency, double amplitude, double seconds, double phase = 0.0)
{
    std::vector<float> x(static_cast<size_t>(std::llround(rate * seconds)));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(amplitude * std::sin(2.0 * juce::MathConstants<double>::pi * frequency * static_cast<double>(i) / rate + phase));
    return x;
}

inline std::vector<float> silence(double rate, double seconds)
{
    return std::vector<float>(static_cast<size_t>(std::llround(rate * seconds)), 0.0f);
}

inline std::vector<float> joined(std::vector<float> a, const std::vector<float>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/** A file of the same signal in every channel. */
inline Channels sameIn(int numChannels, const std::vector<float>& x)
{
    return Channels(static_cast<size_t>(numChannels), x);
}

/** A copy over a slow link or a share, as `cp` makes it on a thread of its own: the target is
    opened (created, or cut to nothing in place when it exists: the same inode), and the bytes
    arrive in pieces with a pause before each but the first. */
class SlowCopy
{
public:
    SlowCopy(const juce::MemoryBlock& source, const juce::File& target, int numPieces, int pauseMs)
        : bytes(source), path(target.getFullPathName().toStdString())
    {
        copier = std::thread([this, numPieces, pauseMs] { copy(numPieces, pauseMs); });
    }

    ~SlowCopy() { copier.join(); }

    bool isDone() const { return done.load(); }
    bool succeeded() const { return ok.load(); }

private:
    void copy(int numPieces, int pauseMs)
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        bool written = fd >= 0;
        const size_t size = bytes.getSize();
        for (int i = 0; written && i < numPieces; ++i)
        {
            if (i > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            const size_t from = size * size_t(i) / size_t(numPieces), to = size * size_t(i + 1) / size_t(numPieces);
            written = ::write(fd, static_cast<const char*>(bytes.getData()) + from, to - from) == ssize_t(to - from);
        }
        written = fd >= 0 && ::close(fd) == 0 && written;
        ok = written;
        done = true;
    }

    const juce::MemoryBlock bytes;
    const std::string path;
    std::atomic<bool> done{false}, ok{false};
    std::thread copier;
};

/** The rows of a CSV text after its header line, each without its CR LF. A line break inside a
    quoted field (a file name may hold one) stays in its row. */
inline juce::StringArray csvRows(const juce::String& text)
{
    juce::StringArray rows;
    rows.addTokens(text, "\r\n", "\"");
    rows.removeEmptyStrings(false);
    if (!rows.isEmpty())
        rows.remove(0);
    return rows;
}

/** A private home folder; the test's thread is the message thread. */
class AnalysisTest : public ::testing::Test
{
protected:
    juce::File audioFolder() const
    {
        auto folder = home.getFolder().getChildFile("audio");
        folder.createDirectory();
        return folder;
    }

    juce::File audioFile(const juce::String& name) const { return audioFolder().getChildFile(name); }

    /** A folder made in the audio folder, as a watched folder. */
    juce::File folder(const juce::String& name) const
    {
        auto made = audioFolder().getChildFile(name);
        made.createDirectory();
        return made;
    }

    /** The list's entry for this file; nothing when it is not listed. */
    static AnalysisFile::Ptr listed(const AnalysisFileList& list, const juce::File& file)
    {
        for (int i = 0; i < list.getNumFiles(); ++i)
            if (list.getFile(i)->file == file)
                return list.getFile(i);
        return nullptr;
    }

    /** The analysis log's lines after the header (each without its CR LF). */
    static juce::StringArray logRows() { return csvRows(AnalysisLog::defaultLogFile().loadFileAsString()); }

    TemporaryHome home;
    juce::ScopedJuceInitialiser_GUI messageThread;
};

/** The program's own wiring: the settings store, which holds the analysis list, the live log
    and the Processor, whose formats the list opens files with. The log's notices are kept. */
class Rig
{
public:
    Rig()
    {
        registerFileFormats(processor.getFormats());
        list.setProcessor(&processor);
        list.getLog().setNoticeHandler([this](const juce::String& text) {
            const juce::ScopedLock guard(noticeLock);
            notices.add(text);
        });
    }

    /** As the program shuts down: no analysis reads through the Processor's formats while
        the Processor goes. */
    ~Rig() { list.stopAnalysis(); }

    juce::StringArray getNotices() const
    {
        const juce::ScopedLock guard(noticeLock);
        return notices;
    }

    /** Adds a file and runs the message loop until the list has nothing under analysis. */
    AnalysisFile::Ptr analyse(const juce::File& file)
    {
        auto added = list.addFile(file);
        waitUntilIdle();
        return added;
    }

    bool waitUntilIdle(int timeoutMs = 120000)
    {
        return runUntil([this] { return list.getCurrentFile() == nullptr; }, timeoutMs);
    }

    /** Also until no file waits to stop changing. */
    bool waitUntilSettled(int timeoutMs = 120000)
    {
        return runUntil([this] { return list.isIdle(); }, timeoutMs);
    }

    /** Watches a folder, as the two settings do. */
    void watch(const juce::File& folder)
    {
        settings.folderWatch = folder.getFullPathName();
        settings.folderWatchEnabled = 1;
        runUntil([this] { return list.isWatchingFolder(); }, 60000);
    }

    Settings settings;
    LogFile liveLog{&settings};
    Processor processor{&liveLog, &settings};
    AnalysisFileList& list = settings.analysisFiles;

private:
    juce::CriticalSection noticeLock;
    juce::StringArray notices;
};

/** The fields of one CSV row as RFC 4180 reads them (quoted fields, doubled quotes). */
inline juce::StringArray csvFields(const juce::String& row)
{
    juce::StringArray fields;
    juce::String field;
    bool quoted = false;
    for (auto p = row.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (quoted && c == '"' && *p == '"')
        {
            field << '"';
            ++p;
        }
        else if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
        {
            fields.add(field);
            field.clear();
        }
        else
            field << juce::String::charToString(c);
    }
    fields.add(field);
    return fields;
}
} // namespace analysistest
