#pragma once
// The audio formats the program reads files with.

#include "platform/os/RegularFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/** Registers, in this order: WAV (the default format), AIFF, FLAC and Ogg Vorbis through
    JUCE's readers (Ogg Vorbis with its channels put into WAVE's order, AudioFormatOggVorbis),
    MP3 through FFmpeg (AudioFormatMP3), and MPEG-4, QuickTime and AAC through FFmpeg
    (AudioFormatWMF). JUCE's own MP3 decoder is not used: a damaged file can make it read past
    its buffers. */
void registerFileFormats(juce::AudioFormatManager& formats);

/** A file opened to read its audio. */
struct OpenedAudioFile
{
    std::shared_ptr<const kestal::RegularFile> file; // null when it could not be opened
    std::unique_ptr<juce::AudioFormatReader> reader; // null when no format reads it
    juce::String whyNot;                             // why it could not be opened, or empty
};

/** Opens a file once, as a regular file that never holds up the caller (kestal::RegularFile),
    and tries the formats on it as juce::AudioFormatManager::createReaderFor(const juce::File&)
    does: those whose extensions the name has, in order, each on a stream of its own. Every
    stream reads the descriptor that was checked. The path is taken in the program's form
    (filenames): the file opened is the one its bytes on disk name, UTF-8 or not. */
OpenedAudioFile openAudioFile(juce::AudioFormatManager& formats, const juce::File& file);
