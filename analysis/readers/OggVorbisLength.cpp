#include "analysis/readers/OggVorbisLength.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace oggvorbis
{
namespace
{
/** Reads this much of the file at a time. */
constexpr int readBytes = 1 << 16;

/** One link of the chain: its Vorbis stream, followed page by page from its first. */
class Link
{
public:
    explicit Link(int serial)
    {
        ogg_stream_init(&stream, serial);
        vorbis_info_init(&info);
        vorbis_comment_init(&comment);
    }

    ~Link()
    {
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
        ogg_stream_clear(&stream);
    }

    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    int serial() const { return stream.serialno; }

    /** True once the three headers have been read and accepted. */
    bool hasHeaders() const { return headers == 3; }

    /** True when the stream's first packet was a Vorbis identification header. */
    bool isVorbis() const { return headers >= 1; }

    bool hasAudio() const { return audioPackets > 0; }

    void add(ogg_page& page)
    {
        if (ogg_stream_pagein(&stream, &page) != 0)
            return;
        ogg_packet packet;
        int result;
        // A negative result says that a page was lost before this one: the decoder goes on with
        // the packets after the gap, and so does the count.
        while ((result = ogg_stream_packetout(&stream, &packet)) != 0)
        {
            if (result > 0)
                take(packet);
            else
                noteGap(page);
        }
        noteGranule(page);
        lastPage = ogg_page_pageno(&page);
    }

    /** The frames a decoder delivers from this link. */
    juce::int64 length() const
    {
        if (!hasHeaders())
            return 0;
        if (lastGranule < 0 || startGranule < 0)
            return frames;
        return juce::jlimit(juce::int64{0}, frames, lastGranule - startGranule);
    }

private:
    void take(ogg_packet& packet)
    {
        if (broken)
            return;
        if (headers < 3)
        {
            if (vorbis_synthesis_headerin(&info, &comment, &packet) != 0)
                broken = true;
            else
                ++headers;
            return;
        }
        // The block size from the packet's own mode; a packet that is not audio, or is damaged,
        // is passed over by the decoder and changes nothing.
        const long block = vorbis_packet_blocksize(&info, &packet);
        if (block <= 0)
            return;
        // The first block only primes the overlap; each later one completes the second half of
        // the one before and the first half of its own.
        if (previousBlock > 0)
            frames += previousBlock / 4 + block / 4;
        previousBlock = block;
        ++audioPackets;
    }

    // Pages lost before this one, once the stream's start is known (before it, the first
    // granule position takes the loss into the start). Their packets are gone, but the decoder
    // places the audio after the gap by the next granule position, up to the last one. Notes
    // the most that the lost pages can have held: each lacing value of a page can end a packet,
    // no packet gives more than half a long block, and the packet that the gap cut in two is
    // lost as well.
    void noteGap(const ogg_page& page)
    {
        const auto lost = static_cast<juce::int64>(ogg_page_pageno(&page)) - lastPage - 1;
        if (lost <= 0 || startGranule < 0)
            return;
        gapFrames += (lost * 255 + 1) * (vorbis_info_blocksize(&info, 1) / 2);
    }

    // A page's granule position is the frame count at the end of the last packet that ends on
    // it (-1 when none does). Where the first audio page's granule is above the frames of its
    // packets, the stream starts that far past 0 (a recording cut from a longer stream).
    void noteGranule(const ogg_page& page)
    {
        const juce::int64 granule = ogg_page_granulepos(&page);
        if (granule < 0 || !hasAudio())
            return;
        if (startGranule < 0)
            startGranule = juce::jmax(juce::int64{0}, granule - frames);
        // After a gap the decoder takes its position from the granule, but not from the last
        // page's: there the granule only trims the padding off the end of the stream. A granule
        // that places the audio further on than the lost pages can have held is damage (or a
        // writer that restarted its count), and the count stays with the packets.
        else if (gapFrames > 0 && ogg_page_eos(&page) == 0)
        {
            const auto placed = granule - startGranule;
            if (placed > frames && placed - frames <= gapFrames)
                frames = placed;
            gapFrames = 0;
        }
        lastGranule = granule;
    }

    ogg_stream_state stream{};
    vorbis_info info{};
    vorbis_comment comment{};
    int headers = 0;
    bool broken = false;
    long previousBlock = 0;
    juce::int64 audioPackets = 0;
    juce::int64 frames = 0;        // what the audio packets so far decode to, the padding included
    juce::int64 startGranule = -1; // the granule position at the stream's first frame, once known
    juce::int64 lastGranule = -1;
    juce::int64 lastPage = -1;     // the sequence number of the last page taken
    juce::int64 gapFrames = 0;     // the most that pages lost since the last granule can have held
};

/** Follows the file's pages: the first Vorbis stream of each link, links added up. */
class Chain
{
public:
    void add(ogg_page& page)
    {
        if (ogg_page_bos(&page) != 0)
        {
            begin(page);
            return;
        }
        linkUnderway = true;
        if (link != nullptr && ogg_page_serialno(&page) == link->serial())
            link->add(page);
    }

    /** The frames of every link with whole headers; -1 when there is none. */
    juce::int64 length()
    {
        endLink();
        return anyLink ? total : -1;
    }

private:
    // A stream's first page. A link starts with the first pages of all its streams (multiplexed)
    // before any other page, so one that comes after other pages starts the next link, whether
    // the present link held audio or not (a link of headers alone adds nothing, as the decoder
    // plays it). Of a link's streams only the first Vorbis one is followed, as the decoder does;
    // other codecs' streams are passed over.
    void begin(ogg_page& page)
    {
        if (linkUnderway)
        {
            endLink();
            linkUnderway = false;
        }
        if (link != nullptr || stopped)
            return;
        auto candidate = std::make_unique<Link>(ogg_page_serialno(&page));
        candidate->add(page);
        if (candidate->isVorbis())
            link = std::move(candidate);
    }

    // A link whose Vorbis headers are not whole ends the count: the decoder gives up there.
    void endLink()
    {
        if (link == nullptr)
            return;
        if (link->hasHeaders())
        {
            anyLink = true;
            total += link->length();
        }
        else
            stopped = true;
        link.reset();
    }

    std::unique_ptr<Link> link;
    juce::int64 total = 0;
    bool anyLink = false;
    bool linkUnderway = false; // a page other than a stream's first has come since the link began
    bool stopped = false;      // a link's headers were not whole: no later link is played
};

struct SyncState
{
    SyncState() { ogg_sync_init(&state); }
    ~SyncState() { ogg_sync_clear(&state); }
    SyncState(const SyncState&) = delete;
    SyncState& operator=(const SyncState&) = delete;
    ogg_sync_state state{};
};

/** Hands each whole page of the stream, in order, to `take`, from the stream's position to its
    end or until `shouldStop` says yes. Bytes that are no page (damage, a page cut short at the
    end) are skipped. */
template <typename Take>
void forEachPage(juce::InputStream& in, const std::function<bool()>& shouldStop, Take&& take)
{
    SyncState sync;
    for (;;)
    {
        ogg_page page;
        int result;
        // A negative result: bytes that are no page were skipped to the next one.
        while ((result = ogg_sync_pageout(&sync.state, &page)) != 0)
            if (result > 0)
                take(page);
        if (shouldStop && shouldStop())
            break;
        char* buffer = ogg_sync_buffer(&sync.state, readBytes);
        const int got = buffer != nullptr ? in.read(buffer, readBytes) : -1;
        if (got <= 0)
            break;
        ogg_sync_wrote(&sync.state, got);
    }
}

/** Follows the streams of the present link of a chain: those begun and not yet ended. */
class LinkEnds
{
public:
    void add(const ogg_page& page)
    {
        const int serial = ogg_page_serialno(&page);
        if (ogg_page_bos(&page) != 0)
        {
            // A link's first pages come before any other of its pages: a first page after
            // others begins the next link, and the copy has gone past the present one.
            if (linkUnderway)
            {
                open.clear();
                linkUnderway = false;
            }
            if (open.size() < maxStreamsPerLink)
                open.push_back(serial);
            else
                tooMany = true;
        }
        else
        {
            linkUnderway = true;
        }
        if (ogg_page_eos(&page) != 0)
            open.erase(std::remove(open.begin(), open.end(), serial), open.end());
    }

    bool anyOpen() const { return !open.empty() && !tooMany; }

private:
    /** More streams at once than any audio file multiplexes: no file whose end can be told. */
    static constexpr size_t maxStreamsPerLink = 64;

    std::vector<int> open;
    bool linkUnderway = false;
    bool tooMany = false;
};
} // namespace

juce::int64 framesPresent(juce::InputStream& in, const std::function<bool()>& shouldStop)
{
    Chain chain;
    forEachPage(in, shouldStop, [&](ogg_page& page) { chain.add(page); });
    return chain.length();
}

bool lacksEndOfStream(juce::InputStream& in, const std::function<bool()>& shouldStop)
{
    LinkEnds ends;
    forEachPage(in, shouldStop, [&](const ogg_page& page) { ends.add(page); });
    return ends.anyOpen();
}
} // namespace oggvorbis
