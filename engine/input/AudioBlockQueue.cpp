#include "engine/input/AudioBlockQueue.h"

#include <utility>

namespace
{
void deleteList(AudioBlock* head)
{
    while (head != nullptr)
        delete std::exchange(head, head->next);
}
} // namespace

AudioBlockQueue::AudioBlockQueue() = default;

AudioBlockQueue::~AudioBlockQueue()
{
    clear();
}

void AudioBlockQueue::reset(int channels)
{
    const juce::ScopedLock sl(lock);
    deleteListedBlocks();
    numChannels = channels;
    framesPerBlock = framesPerReset;
    for (int i = 0; i < blocksPerReset; ++i)
        pushFree(new AudioBlock(numChannels, framesPerBlock));
}

void AudioBlockQueue::clear()
{
    const juce::ScopedLock sl(lock);
    deleteListedBlocks();
}

void AudioBlockQueue::deleteListedBlocks()
{
    deleteList(std::exchange(freeHead, nullptr));
    deleteList(std::exchange(filledHead, nullptr));
    filledTail = nullptr;
    freeCount = 0;
    filledCount = 0;
}

void AudioBlockQueue::push(const juce::AudioBuffer<float>& input, const ChannelMap& map)
{
    push(input.getArrayOfReadPointers(), input.getNumChannels(), input.getNumSamples(), map);
}

void AudioBlockQueue::push(const float* const* channels, int channelCount, int numFrames, const ChannelMap& map)
{
    int channelsOfNew = 0, framesOfNew = 0;
    AudioBlock* block = takeFreeBlock(channelsOfNew, framesOfNew);
    // The pool grows to what the load needs: a new block joins the free list for good when the
    // Processor gives it back, until the next reset or clear.
    if (block == nullptr)
        block = new AudioBlock(channelsOfNew, framesOfNew);

    copyMapped(*block, channels, channelCount, numFrames, map);
    appendFilled(block);
}

AudioBlock* AudioBlockQueue::takeFreeBlock(int& channelsOfNew, int& framesOfNew)
{
    const juce::ScopedLock sl(lock);
    channelsOfNew = numChannels;
    framesOfNew = framesPerBlock;
    AudioBlock* block = freeHead;
    if (block != nullptr)
    {
        freeHead = block->next;
        block->next = nullptr;
        --freeCount;
    }
    return block;
}

void AudioBlockQueue::copyMapped(AudioBlock& block, const float* const* channels, int channelCount, int numFrames,
                                 const ChannelMap& map)
{
    auto& buffer = block.buffer;
    // Keeps the allocation: the buffer reallocates only for a callback longer than it has held.
    buffer.setSize(buffer.getNumChannels(), numFrames, true, false, true);

    for (int d = 0; d < buffer.getNumChannels(); ++d)
    {
        const int source = map.getSource(d);
        if (source >= 0 && source < channelCount && channels[source] != nullptr)
            buffer.copyFrom(d, 0, channels[source], numFrames);
        else
            buffer.clear(d, 0, numFrames);
    }
}

void AudioBlockQueue::appendFilled(AudioBlock* block)
{
    const juce::ScopedLock sl(lock);
    block->next = nullptr;
    if (filledTail != nullptr)
        filledTail->next = block;
    else
        filledHead = block;
    filledTail = block;
    ++filledCount;
}

std::unique_ptr<AudioBlock> AudioBlockQueue::pop()
{
    const juce::ScopedLock sl(lock);
    AudioBlock* block = filledHead;
    if (block != nullptr)
    {
        filledHead = block->next;
        block->next = nullptr;
        --filledCount;
    }
    if (filledHead == nullptr)
        filledTail = nullptr;
    return std::unique_ptr<AudioBlock>(block);
}

void AudioBlockQueue::returnBlock(std::unique_ptr<AudioBlock> block)
{
    if (block == nullptr)
        return;
    const juce::ScopedLock sl(lock);
    pushFree(block.release());
}

void AudioBlockQueue::pushFree(AudioBlock* block)
{
    const juce::ScopedLock sl(lock);
    block->next = freeHead;
    freeHead = block;
    ++freeCount;
}

int AudioBlockQueue::getFilledCount() const
{
    const juce::ScopedLock sl(lock);
    return filledCount;
}

int AudioBlockQueue::getFreeCount() const
{
    const juce::ScopedLock sl(lock);
    return freeCount;
}
