#pragma once
// The audio formats the program reads files with.

#include <juce_audio_formats/juce_audio_formats.h>

/** Registers, in this order: WAV (the default format), AIFF, FLAC and Ogg Vorbis through
    JUCE's readers (Ogg Vorbis with its channels put into WAVE's order, AudioFormatOggVorbis),
    MP3 through FFmpeg (AudioFormatMP3), and MPEG-4, QuickTime and AAC through FFmpeg
    (AudioFormatWMF). JUCE's own MP3 decoder is not used: a damaged file can make it read past
    its buffers. */
void registerFileFormats(juce::AudioFormatManager& formats);
