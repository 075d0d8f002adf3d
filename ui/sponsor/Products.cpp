/*
 * Keeps the name, subtitle, description, link and embedded PNG picture of each of the four cards
 * on the Kestal page in one fixed table, which getProduct returns by position. The picture fields
 * take the PNG data pointer and byte count from KestalResources.
 */
#include "ui/sponsor/Products.h"

#include "KestalResources.h"

// Takes a position from 0 to 3 and returns a reference into the table, so callers read the fields
// without copying them.
const Product& getProduct(int index)
{
    using namespace KestalResources;
    // A function-local static is built once, on the first call, and lives until the program ends,
    // so the returned reference stays valid.
    static const Product products[] = {
        {"Live Meters", "Six meters at one glance",
         "CBS loudness, BS.1770 momentary, short-term and integrated loudness with loudness range, VU, PPM "
         "and true peak by 8x oversampling, stacked as bars with peak holds. Read absolute values or values "
         "relative to your reference level, on the EBU +9 or +18 scale.",
         "https://kestal.example.org/meters", meters_png, meters_pngSize},
        {"File Analysis", "Whole files, measured in the background",
         "Add files by hand, drop them on the list or let a watched folder feed it. Each file gets its "
         "integrated loudness, loudness range, CBS loudness and highest true peak, a loudness graph or "
         "histogram over its waveforms, and the counts of peaks above your alarm levels.",
         "https://kestal.example.org/analysis", analysis_png, analysis_pngSize},
        {"Loudness Logs", "Every interval and every file, in CSV",
         "While metering, the live log writes the minima and maxima of every logging interval. Every newly "
         "analysed file content adds one row to the analysis log; a file measured before is recognised by "
         "its checksum and not logged twice.",
         "https://kestal.example.org/logs", log_png, log_pngSize},
        {"Channel Formats", "Stereo, 5.1 and 7.1 from any input",
         "Meter a capture device, what the computer itself is playing, or a pro-audio client. A channel map "
         "per device puts its channels where the meters expect them. BS.1770 loudness leaves the LFE out "
         "and counts the surrounds 1.5 dB up; the CBS meter counts the LFE 10 dB up.",
         "https://kestal.example.org/channels", channels_png, channels_pngSize},
    };
    // The index is not checked, so any value outside 0 to 3 reads past the four entries.
    return products[index];
}
