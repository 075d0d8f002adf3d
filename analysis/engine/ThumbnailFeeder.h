#pragma once
// Feeds the waveform overviews of a file as it is read, one channel per thumbnail.

#include <juce_audio_utils/juce_audio_utils.h>

/** juce::AudioThumbnail condenses every block it is given from the block's own start, so a
    block that does not begin on a multiple of its samples-per-thumb-sample would shift that
    piece of the overview. The feeder collects the samples and hands them on in whole
    thumb-samples, aligned, keeping the remainder for the next call; fewer, larger blocks also
    mean fewer locks and change messages. */
class ThumbnailFeeder
{
public:
    /** Resets each thumbnail to one channel at the file's rate and length. */
    ThumbnailFeeder(const juce::Array<juce::AudioThumbnail*>& thumbnails, int numChannels, double sampleRate,
                    juce::int64 lengthInSamples, int samplesPerThumbSample);

    /** The next numSamples of each channel, continuing the previous call; samples beyond the
        file's length are not shown. */
    void add(const float* const* channels, int numSamples);

    /** Hands on what is left at the end of the file. */
    void finish();

private:
    void handOn(int numSamples);

    juce::Array<juce::AudioThumbnail*> thumbnails;
    juce::AudioBuffer<float> pending;
    int pendingSamples = 0;
    juce::int64 handedOn = 0; // samples given to the thumbnails so far
    juce::int64 remaining;    // samples of the file not yet collected
    int thumbSample;
};
