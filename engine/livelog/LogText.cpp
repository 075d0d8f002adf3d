#include "engine/livelog/LogText.h"
#include "engine/processor/MeterTable.h"

#include <algorithm>
#include <charconv>

namespace logtext
{
namespace
{
    constexpr const char* englishMonths[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };

    // to_chars writes as printf does in the "C" locale, whatever locale the process runs in.
    template <typename... Format>
    void appendChars (std::string& out, double value, Format... format)
    {
        char text[64]; // "%.2f" of -FLT_MAX is 43 characters, "%g" at most 13
        const auto end = std::to_chars (text, text + sizeof (text), value, format...).ptr;
        out.append (text, end);
    }

    void appendPadded (std::string& out, int value, size_t width)
    {
        char text[16];
        const auto end = std::to_chars (text, text + sizeof (text), value).ptr;
        out.append (width - std::min (width, size_t (end - text)), '0');
        out.append (text, end);
    }

    juce::String labelled (const char* label, const juce::String& value)
    {
        return juce::String (label) + "," + value;
    }

    const char* channelFormatName (int channelCount)
    {
        switch (channelCount)
        {
            case 2: return "2.0";
            case 6: return "5.1";
            case 8: return "7.1";
            default: return nullptr;
        }
    }
}

juce::String headerNumber (double value)
{
    std::string text;
    appendChars (text, value, std::chars_format::general, 6);
    return juce::String (text);
}

juce::String signedHeaderNumber (double value)
{
    return (value > 0.0 ? "+" : "") + headerNumber (value);
}

juce::StringArray headerLines (const LogHeaderSettings& s)
{
    juce::StringArray lines;
    lines.add ("Kestal Audio Loudness Meter");
    lines.add ({});
    lines.add (labelled ("Audio input", s.waveInDevice));

    if (auto* format = channelFormatName (s.channelCount))
        lines.add (labelled ("Channel format", format));

    lines.add ({});
    lines.add (labelled ("Loudness scale", s.scaleMode == 0 ? "Absolute" : "Relative"));
    // The label says "range" although the value is the scale range; readers of old logs expect it.
    lines.add (labelled ("Loudness range", s.scaleRange == 2 ? "EBU +18 Scale" : "EBU +9 Scale"));

    if (s.scaleMode == 1)
        lines.add (labelled ("Loudness reference level", signedHeaderNumber (s.referenceLevel) + " LKFS"));

    lines.add ({});
    lines.add (labelled ("CBS loudness gain", signedHeaderNumber (s.cbsMeterGain) + " dB"));
    lines.add (labelled ("CBS loudness integration time", headerNumber (s.cbsPeakAveragingSeconds) + " sec"));
    lines.add ({});
    lines.add (labelled ("ITU BS.1770 type", s.bs1770Mode == 0 ? "BS.1770-1" : "BS.1770-2+"));
    lines.add (labelled ("ITU BS.1770 integration time", headerNumber (s.bs1770IntegrationSeconds) + " sec"));
    lines.add (labelled ("LRA integration time", headerNumber (s.lraIntegrationTime) + " sec"));
    lines.add ({});
    lines.add (labelled ("PPM attack time", headerNumber (s.ppmAttackTime) + " msec"));
    lines.add ({});
    lines.add (labelled ("VU meter gain", signedHeaderNumber (s.vuMeterGain) + " dB"));
    lines.add ({});
    lines.add (columnLine (s.channelCount));
    return lines;
}

juce::String columnLine (int channelCount)
{
    // The name table has eight entries; a stored count above that names the eight there are.
    const int n = juce::jlimit (0, kestal::maxChannels, channelCount);
    juce::String line ("Date,Time,CBS min,CBS max,CBS avg peak min,CBS avg peak max,");

    for (int c = 0; c < n; ++c)
        line << getChannelName (c, n) << " peak min," << getChannelName (c, n) << " peak max,";

    for (int c = 0; c < n; ++c)
        line << getChannelName (c, n) << " reconstructed peak,";

    return line + "BS.1770 min,BS.1770 max,BS.1770 long-term,LRA";
}

void appendDataLine (std::string& out, const LogRecord& r)
{
    const juce::Time local (r.time);
    appendPadded (out, local.getYear(), 4);
    out += '-';
    appendPadded (out, local.getMonth() + 1, 2);
    out += '-';
    appendPadded (out, local.getDayOfMonth(), 2);
    out += ", ";
    appendPadded (out, local.getHours(), 2);
    out += ':';
    appendPadded (out, local.getMinutes(), 2);
    out += ':';
    appendPadded (out, local.getSeconds(), 2);

    const auto field = [&out] (float value)
    {
        out += ", ";
        appendChars (out, double (value), std::chars_format::fixed, 2);
    };

    field (r.cbsMin);
    field (r.cbsMax);
    field (r.cbsAvgPeakMin);
    field (r.cbsAvgPeakMax);

    const int n = juce::jlimit (0, kestal::maxChannels, (int) r.numChannels);

    for (int c = 0; c < n; ++c)
    {
        field (r.peak[c].minimum);
        field (r.peak[c].maximum);
    }

    for (int c = 0; c < n; ++c)
        field (r.reconstructedPeak[c]);

    field (r.bs1770Min);
    field (r.bs1770Max);
    field (r.longTerm);
    field (r.lra);
}

juce::String fileName (juce::int64 millisecondsSinceEpoch)
{
    const juce::Time local (millisecondsSinceEpoch);
    // A file name cannot hold ":", so the time reads 9.05.07.
    return juce::String ("Log ") + juce::String (local.getDayOfMonth()) + " "
         + englishMonths[local.getMonth()] + " " + juce::String (local.getYear()) + " "
         + juce::String (local.getHours()) + "." + juce::String (local.getMinutes()).paddedLeft ('0', 2)
         + "." + juce::String (local.getSeconds()).paddedLeft ('0', 2) + ".csv";
}

} // namespace logtext
