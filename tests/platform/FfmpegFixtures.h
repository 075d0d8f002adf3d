#pragma once
// Media files made by the ffmpeg command-line tool for the reader tests, in a temporary folder
// that lives as long as the test runner. The tools run from an argument vector, never a shell.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fixtures
{
/** Starts a tool found on PATH with these file actions; its process id, or -1. */
inline pid_t spawnTool(const std::vector<std::string>& arguments, const posix_spawn_file_actions_t& actions)
{
    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

/** Waits for a started tool; true when it exits with 0. */
inline bool exitsWell(pid_t pid)
{
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/** Runs a tool found on PATH with its output thrown away; true when it exits with 0. */
inline bool runTool(const std::vector<std::string>& arguments)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto pid = spawnTool(arguments, actions);
    posix_spawn_file_actions_destroy(&actions);
    return exitsWell(pid);
}

/** Runs a tool found on PATH with its standard output a pipe, as `tool … - | …` gives it, and
    returns what it wrote there; its standard error is thrown away. Empty when it does not
    exit with 0. A writer that cannot seek its output leaves what it did not know in its
    headers as it wrote them first. */
inline std::vector<char> pipedOutput(const std::vector<std::string>& arguments)
{
    int ends[2];
    if (pipe(ends) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    posix_spawn_file_actions_addclose(&actions, ends[1]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto pid = spawnTool(arguments, actions);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    std::vector<char> output;
    char buffer[1 << 16];
    ssize_t got = 0;
    while (pid > 0 && (got = read(ends[0], buffer, sizeof buffer)) != 0)
        if (got > 0)
            output.insert(output.end(), buffer, buffer + got);
        else if (errno != EINTR)
            break;
    close(ends[0]); // a tool still writing then ends on a broken pipe
    return exitsWell(pid) ? output : std::vector<char>{};
}

inline void ffmpeg(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), {"ffmpeg", "-nostdin", "-y", "-v", "error"});
    if (!runTool(arguments))
        throw std::runtime_error("ffmpeg failed making " + arguments.back());
}

/** `ffmpeg -f lavfi -i SOURCE [codec arguments] OUT`. */
inline void encode(const std::string& source, std::vector<std::string> codec, const std::string& out)
{
    std::vector<std::string> arguments{"-f", "lavfi", "-i", source};
    arguments.insert(arguments.end(), codec.begin(), codec.end());
    arguments.push_back(out);
    ffmpeg(arguments);
}

inline std::vector<char> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::string& path, const char* bytes, std::size_t size)
{
    std::ofstream(path, std::ios::binary).write(bytes, static_cast<std::streamsize>(size));
}

/** What ffmpeg itself decodes from the file's first audio stream, as interleaved float. */
inline std::vector<float> referenceSamples(const std::string& path)
{
    const std::string raw = path + ".f32";
    ffmpeg({"-i", path, "-map", "0:a:0", "-f", "f32le", "-c:a", "pcm_f32le", raw});
    const auto bytes = readBytes(raw);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    std::filesystem::remove(raw);
    return samples;
}

/** The byte offset just past the audio packet of the given index, from ffprobe's packet list. */
inline std::uint64_t endOfPacket(const std::string& path, int packetIndex)
{
    const std::string list = path + ".packets";
    if (!runTool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "packet=pos,size",
                  "-of", "csv=p=0", "-o", list, path}))
        throw std::runtime_error("ffprobe failed on " + path);
    std::ifstream in(list);
    std::string line;
    for (int i = 0; i <= packetIndex; ++i)
        std::getline(in, line);
    std::filesystem::remove(list);
    std::uint64_t pos = 0, size = 0;
    char comma = 0;
    std::istringstream(line) >> size >> comma >> pos; // ffprobe writes size before pos
    return pos + size;
}

inline void copyPrefix(const std::string& from, const std::string& to, std::uint64_t bytes)
{
    const auto all = readBytes(from);
    writeBytes(to, all.data(), std::min<std::size_t>(bytes, all.size()));
}

/** Two sines, or a tone in one channel of 5.1; lavfi sources for aevalsrc. */
inline std::string tones(int rate, double seconds)
{
    return "aevalsrc=0.5*sin(2*PI*440*t)|0.3*sin(2*PI*660*t):s=" + std::to_string(rate) +
           ":d=" + std::to_string(seconds);
}

enum class Fixture
{
    aacM4a,        // AAC, 44.1 kHz stereo, 10 s
    pcm16Mov,      // 16-bit PCM, 48 kHz stereo, 1 s
    pcm24Mov,      // 24-bit PCM, 48 kHz stereo, 1 s
    videoFirstMp4, // a picture stream, then AAC at 32 kHz mono, 2 s
    alacM4a,       // ALAC, 44.1 kHz mono, 1 s
    rawAac,        // ADTS, 48 kHz stereo, 5 s of silence then 15 s of noise
    surroundM4a,   // AAC 5.1, 48 kHz, 2 s, a 60 Hz tone in channel 3 (LFE) only
    indexFirstM4a, // the AAC file with its index moved to the front
    cutM4a,        // that file cut after its 200th packet
    partialM4a,    // that file cut inside a packet
    headlessM4a,   // the AAC file cut in half: its index, at the end, is gone
    rateChangeAac, // ADTS at 48 kHz followed by ADTS at 44.1 kHz
    mp3Mp4,        // 0.5 s of mono 48 kHz in each of these five codecs
    mp2Mov,
    ac3Mp4,
    dtsMov,
    floatMov,
    videoOnlyMp4,  // a picture stream and nothing else
    randomMov,     // random bytes
    textAac        // a line of text
};

/** The runner's temporary folder, removed when the runner ends. */
struct Folder
{
    std::filesystem::path path;
    Folder()
    {
        char pattern[] = "/tmp/kestal-media-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            throw std::runtime_error("no temporary folder");
        path = pattern;
    }
    ~Folder() { std::filesystem::remove_all(path); }
};

inline const std::filesystem::path& folder()
{
    static const Folder made;
    return made.path;
}

const std::string& fixture(Fixture which);

inline void make(Fixture which, const std::string& out)
{
    const std::string shortTone = "aevalsrc=0.5*sin(2*PI*440*t):s=48000:d=0.5";
    switch (which)
    {
    case Fixture::aacM4a: return encode(tones(44100, 10), {"-c:a", "aac"}, out);
    case Fixture::pcm16Mov: return encode(tones(48000, 1), {"-c:a", "pcm_s16le"}, out);
    case Fixture::pcm24Mov: return encode(tones(48000, 1), {"-c:a", "pcm_s24le"}, out);
    case Fixture::videoFirstMp4:
        return ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=2", "-f", "lavfi", "-i",
                       "aevalsrc=0.5*sin(2*PI*440*t):s=32000:d=2", "-map", "0:v", "-map", "1:a", "-c:v",
                       "mpeg4", "-c:a", "aac", out});
    case Fixture::alacM4a: return encode("aevalsrc=0.5*sin(2*PI*440*t):s=44100:d=1", {"-c:a", "alac"}, out);
    case Fixture::rawAac:
        return encode("aevalsrc=if(lt(t\\,5)\\,0\\,0.3*(2*random(0)-1))|if(lt(t\\,5)\\,0\\,0.3*(2*random(1)-1))"
                      ":s=48000:d=20",
                      {"-c:a", "aac"}, out);
    case Fixture::surroundM4a:
        return encode("aevalsrc=0|0|0|0.5*sin(2*PI*60*t)|0|0:c=5.1:s=48000:d=2", {"-c:a", "aac"}, out);
    case Fixture::indexFirstM4a:
        return ffmpeg({"-i", fixture(Fixture::aacM4a), "-c", "copy", "-movflags", "+faststart", out});
    case Fixture::cutM4a:
        return copyPrefix(fixture(Fixture::indexFirstM4a), out, endOfPacket(fixture(Fixture::indexFirstM4a), 199));
    case Fixture::partialM4a:
        return copyPrefix(fixture(Fixture::indexFirstM4a), out,
                          endOfPacket(fixture(Fixture::indexFirstM4a), 199) - 100);
    case Fixture::headlessM4a:
        return copyPrefix(fixture(Fixture::aacM4a), out, readBytes(fixture(Fixture::aacM4a)).size() / 2);
    case Fixture::rateChangeAac:
    {
        encode(tones(48000, 1), {"-c:a", "aac"}, out + ".1.aac");
        encode(tones(44100, 1), {"-c:a", "aac"}, out + ".2.aac");
        auto joined = readBytes(out + ".1.aac");
        const auto tail = readBytes(out + ".2.aac");
        joined.insert(joined.end(), tail.begin(), tail.end());
        return writeBytes(out, joined.data(), joined.size());
    }
    case Fixture::mp3Mp4: return encode(shortTone, {"-c:a", "libmp3lame"}, out);
    case Fixture::mp2Mov: return encode(shortTone, {"-c:a", "mp2"}, out);
    case Fixture::ac3Mp4: return encode(shortTone, {"-c:a", "ac3"}, out);
    case Fixture::dtsMov: return encode(shortTone, {"-c:a", "dca", "-strict", "-2"}, out);
    case Fixture::floatMov: return encode(shortTone, {"-c:a", "pcm_f32le"}, out);
    case Fixture::videoOnlyMp4: return encode("testsrc=size=64x48:rate=10:duration=1", {"-c:v", "mpeg4"}, out);
    case Fixture::randomMov:
    {
        std::vector<char> noise(50000);
        std::mt19937 random(7);
        for (auto& byte : noise)
            byte = static_cast<char>(random());
        return writeBytes(out, noise.data(), noise.size());
    }
    case Fixture::textAac:
    {
        const std::string text = "This is a text file, not audio.\n";
        return writeBytes(out, text.data(), text.size());
    }
    }
}

inline const char* fileName(Fixture which)
{
    static const char* const names[] = {
        "tones.m4a",   "pcm16.mov",  "pcm24.mov",   "film.mp4",    "alac.m4a",
        "quiet-start.aac", "surround.m4a", "index-first.m4a", "cut.m4a", "partial.m4a",
        "headless.m4a", "rate-change.aac", "mp3.mp4", "mp2.mov", "ac3.mp4",
        "dts.mov",     "float.mov",  "picture.mp4", "random.mov", "text.aac"};
    return names[static_cast<int>(which)];
}

/** The fixture's path; the file is made on first use, so a test process makes only its own. */
inline const std::string& fixture(Fixture which)
{
    static std::recursive_mutex lock;
    static std::map<Fixture, std::string> made;
    const std::lock_guard<std::recursive_mutex> guard(lock);
    if (const auto found = made.find(which); found != made.end())
        return found->second;
    const std::string path = (folder() / fileName(which)).string();
    make(which, path);
    return made.emplace(which, path).first->second;
}

inline std::string missingFile(const char* name) { return (folder() / name).string(); }
} // namespace fixtures
