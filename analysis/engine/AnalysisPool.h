#pragma once
// The analysis thread's private workers: a few threads that run the jobs of one round and
// report when all of them are done.

#include "analysis/engine/AnalysisJobs.h"

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

/** Lives for one run. Unlike juce::ThreadPool, whose destructor ends a thread by force when it
    does not stop within its time-out, it only ever asks its threads to finish and waits for
    them; and a round costs one wake-up per worker and one for the waiting thread. */
class AnalysisPool
{
public:
    explicit AnalysisPool(int numThreads);
    ~AnalysisPool();

    /** Hands out the jobs, in this order, to the workers as they come free. The previous round
        must have been waited for. The jobs must live until the wait returns. */
    void start(const std::vector<AnalysisJob*>& jobs);

    /** Returns once every job of the round has returned from runJob. */
    void waitForRound();

private:
    class Worker;
    void work();
    AnalysisJob* nextJob();
    void jobDone();

    std::mutex mutex;
    std::condition_variable wake;     // workers: a round began, or the pool is closing
    std::condition_variable roundEnd; // the owner: the last job of the round returned
    std::vector<AnalysisJob*> queue;
    std::size_t next = 0;
    int unfinished = 0;
    bool closing = false;
    std::vector<std::unique_ptr<Worker>> workers;
};
