#pragma once
// The hand-over of audio from the device thread to the Processor thread.

#include "engine/input/ChannelMap.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

/** One callback's audio, already mapped onto the measured channels. Its channel count is the
    one it was created with, so readers take it from the buffer, not from the queue. */
struct AudioBlock
{
    /** Allocates the buffer at once; the samples are not initialised. */
    AudioBlock(int numChannels, int numFrames) : buffer(numChannels, numFrames) {}

    juce::AudioBuffer<float> buffer;
    AudioBlock* next = nullptr; // the following block of the list this block is in
};

/** Blocks travel from the free list to the device thread (push), to the filled list, to the
    Processor thread (pop) and back to the free list (returnBlock). Blocks are recycled, so in
    steady state the device thread neither allocates nor frees, and it holds the lock only for a
    few pointer moves; the copying is done outside it. A block that a thread has taken out
    belongs to that thread: clear and reset delete only the blocks in the lists. */
class AudioBlockQueue
{
public:
    static constexpr int blocksPerReset = 100;
    static constexpr int framesPerReset = 960; // 20 ms at 48 kHz

    /** Message thread: empty, 2 channels of 480 frames until the first reset. */
    AudioBlockQueue();
    ~AudioBlockQueue();

    AudioBlockQueue(const AudioBlockQueue&) = delete;
    AudioBlockQueue& operator=(const AudioBlockQueue&) = delete;

    /** Message thread: deletes the listed blocks and makes 100 free blocks of numChannels × 960
        frames. Holds the lock while it allocates, so a callback arriving then waits. */
    void reset(int numChannels);

    /** Message thread: deletes every listed block. */
    void clear();

    /** Device thread: copies one callback's channels through the map into a free block (a new
        one when none is free) and appends it to the filled list. A destination whose source is
        negative, missing from the map or not among the callback's channels is silent. */
    void push(const float* const* channels, int numChannels, int numFrames, const ChannelMap& map);
    void push(const juce::AudioBuffer<float>& input, const ChannelMap& map);

    /** Processor thread: the oldest filled block, or null. */
    std::unique_ptr<AudioBlock> pop();

    /** Processor thread: puts a block back on the free list (a null block is ignored). */
    void returnBlock(std::unique_ptr<AudioBlock> block);

    int getFilledCount() const;
    int getFreeCount() const;

private:
    AudioBlock* takeFreeBlock(int& channelsOfNew, int& framesOfNew);
    void appendFilled(AudioBlock* block);
    void pushFree(AudioBlock* block);
    void deleteListedBlocks();
    static void copyMapped(AudioBlock& block, const float* const* channels, int numChannels, int numFrames,
                           const ChannelMap& map);

    AudioBlock* filledHead = nullptr;
    AudioBlock* filledTail = nullptr;
    int filledCount = 0;
    AudioBlock* freeHead = nullptr;
    int freeCount = 0;
    int numChannels = 2;
    int framesPerBlock = 480;
    juce::CriticalSection lock;
};
