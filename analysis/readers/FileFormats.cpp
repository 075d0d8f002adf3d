/*
 * Registers the formats the program reads, and opens a file once as a shared RegularFile, handing
 * each format that claims the file's extension a new RegularFileStream over it until one yields a
 * reader.
 */
#include "analysis/readers/FileFormats.h"

#include "analysis/readers/AudioFormatMP3.h"
#include "analysis/readers/AudioFormatOggVorbis.h"
#include "analysis/readers/AudioFormatWMF.h"
#include "analysis/readers/RegularFileStream.h"

void registerFileFormats(juce::AudioFormatManager& formats)
{
    formats.registerFormat(new juce::WavAudioFormat(), true);
    formats.registerFormat(new juce::AiffAudioFormat(), false);
    formats.registerFormat(new juce::FlacAudioFormat(), false);
    formats.registerFormat(new AudioFormatOggVorbis(), false);
    formats.registerFormat(new AudioFormatMP3(), false);
    formats.registerFormat(new AudioFormatWMF(), false);
}

OpenedAudioFile openAudioFile(juce::AudioFormatManager& formats, const juce::File& file)
{
    OpenedAudioFile opened;
    std::string whyNot;
    opened.file = kestal::RegularFile::open(file.getFullPathName().toStdString(), whyNot);
    // A file that does not open comes back with no reader and the reason in whyNot.
    if (opened.file == nullptr)
    {
        opened.whyNot = whyNot;
        return opened;
    }
    // Stops at the first format that yields a reader.
    for (int i = 0; i < formats.getNumKnownFormats() && opened.reader == nullptr; ++i)
    {
        auto* format = formats.getKnownFormat(i);
        // Passing true lets a format that fails delete its stream.
        if (format->canHandleFile(file))
            opened.reader.reset(format->createReaderFor(new RegularFileStream(opened.file), true));
    }
    return opened;
}
