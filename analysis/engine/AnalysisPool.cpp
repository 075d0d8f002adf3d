#include "analysis/engine/AnalysisPool.h"

class AnalysisPool::Worker : public juce::Thread
{
public:
    explicit Worker(AnalysisPool& p) : juce::Thread("Analysis Pool"), pool(p) {}
    ~Worker() override { waitForThreadToExit(-1); }
    void run() override { pool.work(); }

private:
    AnalysisPool& pool;
};

AnalysisPool::AnalysisPool(int numThreads)
{
    for (int i = 0; i < numThreads; ++i)
    {
        workers.push_back(std::make_unique<Worker>(*this));
        workers.back()->startThread();
    }
}

AnalysisPool::~AnalysisPool()
{
    waitForRound();
    {
        const std::lock_guard<std::mutex> guard(mutex);
        closing = true;
    }
    wake.notify_all();
    for (auto& worker : workers)
        worker->waitForThreadToExit(-1);
}

void AnalysisPool::start(const std::vector<AnalysisJob*>& jobs)
{
    {
        const std::lock_guard<std::mutex> guard(mutex);
        jassert(unfinished == 0);
        queue = jobs;
        next = 0;
        unfinished = static_cast<int>(jobs.size());
    }
    wake.notify_all();
}

void AnalysisPool::waitForRound()
{
    std::unique_lock<std::mutex> guard(mutex);
    roundEnd.wait(guard, [this] { return unfinished == 0; });
}

void AnalysisPool::work()
{
    while (auto* job = nextJob())
    {
        job->runJob();
        jobDone();
    }
}

AnalysisJob* AnalysisPool::nextJob()
{
    std::unique_lock<std::mutex> guard(mutex);
    wake.wait(guard, [this] { return closing || next < queue.size(); });
    if (next < queue.size())
        return queue[next++];
    return nullptr; // closing, and nothing left to run
}

void AnalysisPool::jobDone()
{
    bool last = false;
    {
        const std::lock_guard<std::mutex> guard(mutex);
        last = --unfinished == 0;
    }
    if (last)
        roundEnd.notify_all();
}
