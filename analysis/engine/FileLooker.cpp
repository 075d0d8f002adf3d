#include "analysis/engine/FileLooker.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

juce::String FolderLook::whyNot() const
{
    return error != 0 ? systemErrorText(error) : juce::String();
}

FolderLook FolderLook::of(const std::string& nativePath)
{
    FolderLook look;
    struct stat info{};
    if (::stat(nativePath.c_str(), &info) != 0)
    {
        // A path through a file ("Not a directory") names nothing, as a missing one does.
        if (errno != ENOENT && errno != ENOTDIR)
        {
            look.kind = Kind::unreachable;
            look.error = errno;
        }
        return look;
    }
    if (!S_ISDIR(info.st_mode))
    {
        look.kind = Kind::notAFolder;
        return look;
    }
    look.kind = Kind::folder;
    look.identity = DirectoryIdentity::of(info, nativePath);
    look.modifiedNs = static_cast<juce::int64>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    // Opened as a listing opens it: a folder of another user's, or one that lets its files be
    // reached but not listed, is there and yet cannot be read.
    const int fd = ::open(nativePath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        look.error = errno;
    else
        ::close(fd);
    return look;
}

struct FileLooker::Shared
{
    std::mutex lock;
    std::condition_variable wake;  // the worker: a job, or the end
    std::condition_variable ended; // lookNow: the worker has ended a job
    std::optional<Job> posted;     // given by post(), not taken yet
    std::optional<Job> prompt;     // given by lookNow(), not taken yet
    int promptWanted = 0;          // the serial of the prompt job that lookNow waits for
    int promptSerial = 0;
    bool postOut = false;          // from post() until its answer is handed over
    double postedAt = 0.0;
    bool busy = false;             // the worker is making calls
    double busySince = 0.0;
    std::optional<Answer> postAnswer;
    std::optional<Answer> promptAnswer;
    juce::AsyncUpdater* delivery = nullptr; // null once the owner has gone
    bool exiting = false;
    std::thread thread;
};

namespace
{
double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}
} // namespace

FileLooker::FileLooker(Handler onAnswer, const char* threadName) : handler(std::move(onAnswer)), shared(std::make_shared<Shared>())
{
    shared->delivery = &delivery;
    shared->thread = std::thread(work, shared);
    ::pthread_setname_np(shared->thread.native_handle(), juce::String(threadName).substring(0, 15).toRawUTF8());
}

FileLooker::~FileLooker()
{
    bool idle = false;
    {
        const std::lock_guard<std::mutex> guard(shared->lock);
        shared->exiting = true;
        shared->delivery = nullptr;
        idle = !shared->busy;
    }
    shared->wake.notify_all();
    delivery.cancelPendingUpdate();
    // A call that has not come back may never come back: the thread is let go, and ends when it does.
    if (idle)
        shared->thread.join();
    else
        shared->thread.detach();
}

void FileLooker::work(std::shared_ptr<Shared> shared)
{
    std::unique_lock<std::mutex> guard(shared->lock);
    for (;;)
    {
        shared->wake.wait(guard, [&] { return shared->exiting || shared->posted || shared->prompt; });
        if (shared->exiting)
            return;
        const bool isPrompt = shared->prompt.has_value();
        const int serial = shared->promptSerial;
        const Job job = std::move(isPrompt ? *shared->prompt : *shared->posted);
        (isPrompt ? shared->prompt : shared->posted).reset();
        shared->busy = true;
        shared->busySince = nowMs();
        guard.unlock();

        auto answer = perform(job);

        guard.lock();
        shared->busy = false;
        if (!isPrompt)
        {
            shared->postAnswer = std::move(answer);
            if (shared->delivery != nullptr)
                shared->delivery->triggerAsyncUpdate();
        }
        else if (serial == shared->promptWanted)
        {
            shared->promptAnswer = std::move(answer);
        }
        shared->ended.notify_all();
    }
}

FileLooker::Answer FileLooker::perform(const Job& job)
{
    Answer answer;
    if (!job.folder.empty())
        answer.folder = FolderLook::of(job.folder);
    answer.stamps.reserve(job.files.size());
    for (const auto& file : job.files)
        answer.stamps.push_back(FileStamp::ofNative(file));
    return answer;
}

bool FileLooker::post(Job job)
{
    {
        const std::lock_guard<std::mutex> guard(shared->lock);
        if (shared->postOut)
            return false;
        shared->postOut = true;
        shared->postedAt = nowMs();
        shared->posted = std::move(job);
    }
    shared->wake.notify_all();
    return true;
}

std::optional<FileLooker::Answer> FileLooker::lookNow(Job job, int maxWaitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxWaitMs);
    std::unique_lock<std::mutex> guard(shared->lock);
    if (shared->busy && nowMs() - shared->busySince > maxWaitMs)
        return std::nullopt;
    if (!shared->ended.wait_until(guard, deadline, [&] { return !shared->busy && !shared->posted; }))
        return std::nullopt;
    shared->promptWanted = ++shared->promptSerial;
    shared->promptAnswer.reset();
    shared->prompt = std::move(job);
    shared->wake.notify_all();
    const bool answered = shared->ended.wait_until(guard, deadline, [&] { return shared->promptAnswer.has_value(); });
    shared->promptWanted = 0; // a late answer is dropped
    shared->prompt.reset();
    if (!answered)
        return std::nullopt;
    auto answer = std::move(shared->promptAnswer);
    shared->promptAnswer.reset();
    return answer;
}

bool FileLooker::isLooking() const
{
    const std::lock_guard<std::mutex> guard(shared->lock);
    return shared->postOut;
}

double FileLooker::msOut() const
{
    const std::lock_guard<std::mutex> guard(shared->lock);
    return shared->postOut ? nowMs() - shared->postedAt : 0.0;
}

double FileLooker::msBusy() const
{
    const std::lock_guard<std::mutex> guard(shared->lock);
    return shared->busy ? nowMs() - shared->busySince : 0.0;
}

void FileLooker::Delivery::handleAsyncUpdate()
{
    std::optional<Answer> answer;
    {
        const std::lock_guard<std::mutex> guard(looker.shared->lock);
        answer = std::move(looker.shared->postAnswer);
        looker.shared->postAnswer.reset();
        if (!answer.has_value())
            return;
        looker.shared->postOut = false;
    }
    if (looker.handler != nullptr)
        looker.handler(std::move(*answer));
}
