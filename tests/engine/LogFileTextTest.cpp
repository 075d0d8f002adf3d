// The text of the live log: number forms, header, column line, data line and file name.
#include "engine/livelog/LogText.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <locale>

namespace
{
    struct CommaDecimal : std::numpunct<char>
    {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };

    // A process-wide locale with "," as the decimal point, as a German system would have.
    struct ScopedCommaLocale
    {
        ScopedCommaLocale() : previous (std::locale::global (std::locale (std::locale::classic(), new CommaDecimal))) {}
        ~ScopedCommaLocale() { std::locale::global (previous); }
        std::locale previous;
    };

    std::string dataLine (const LogRecord& r)
    {
        std::string line;
        logtext::appendDataLine (line, r);
        return line;
    }

    juce::int64 localMs (int year, int month, int day, int hours, int minutes, int seconds)
    {
        return juce::Time (year, month - 1, day, hours, minutes, seconds, 0, true).toMilliseconds();
    }
}

TEST (LogFileText, HeaderNumbersUseTheShortestGeneralFormWithPointAndSign)
{
    const ScopedCommaLocale comma;

    struct Case { double value; const char* plain; const char* withSign; };
    const Case cases[] = {
        { 10.0, "10", "+10" },
        { 0.5, "0.5", "+0.5" },
        { 10800.0, "10800", "+10800" },
        { -2.25, "-2.25", "-2.25" },
        { 2.5, "2.5", "+2.5" },
        { 0.0, "0", "0" },
        { -3.0, "-3", "-3" },
        { double (-23.1f), "-23.1", "-23.1" },      // the reference level is a float
        { 1234567.0, "1.23457e+06", "+1.23457e+06" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (logtext::headerNumber (c.value), c.plain) << c.value;
        EXPECT_EQ (logtext::signedHeaderNumber (c.value), c.withSign) << c.value;
    }
}

TEST (LogFileText, ColumnLineNamesEveryChannelFormat)
{
    struct Case { int channels; int fields; const char* line; };
    const Case cases[] = {
        { 2, 16, "Date,Time,CBS min,CBS max,CBS avg peak min,CBS avg peak max,L peak min,L peak max,R peak min,R peak max,"
                 "L reconstructed peak,R reconstructed peak,BS.1770 min,BS.1770 max,BS.1770 long-term,LRA" },
        { 4, 22, "Date,Time,CBS min,CBS max,CBS avg peak min,CBS avg peak max,Lf peak min,Lf peak max,Rf peak min,Rf peak max,"
                 "C peak min,C peak max,LFE peak min,LFE peak max,Lf reconstructed peak,Rf reconstructed peak,"
                 "C reconstructed peak,LFE reconstructed peak,BS.1770 min,BS.1770 max,BS.1770 long-term,LRA" },
        { 6, 28, "Date,Time,CBS min,CBS max,CBS avg peak min,CBS avg peak max,Lf peak min,Lf peak max,Rf peak min,Rf peak max,"
                 "C peak min,C peak max,LFE peak min,LFE peak max,Ls peak min,Ls peak max,Rs peak min,Rs peak max,"
                 "Lf reconstructed peak,Rf reconstructed peak,C reconstructed peak,LFE reconstructed peak,"
                 "Ls reconstructed peak,Rs reconstructed peak,BS.1770 min,BS.1770 max,BS.1770 long-term,LRA" },
        { 8, 34, "Date,Time,CBS min,CBS max,CBS avg peak min,CBS avg peak max,Lf peak min,Lf peak max,Rf peak min,Rf peak max,"
                 "C peak min,C peak max,LFE peak min,LFE peak max,Ls peak min,Ls peak max,Rs peak min,Rs peak max,"
                 "Lb peak min,Lb peak max,Rb peak min,Rb peak max,"
                 "Lf reconstructed peak,Rf reconstructed peak,C reconstructed peak,LFE reconstructed peak,"
                 "Ls reconstructed peak,Rs reconstructed peak,Lb reconstructed peak,Rb reconstructed peak,"
                 "BS.1770 min,BS.1770 max,BS.1770 long-term,LRA" },
    };

    for (const auto& c : cases)
    {
        const auto line = logtext::columnLine (c.channels);
        EXPECT_EQ (line, c.line);
        EXPECT_EQ (juce::StringArray::fromTokens (line, ",", {}).size(), c.fields);
    }

    // A stored channel count above eight names the eight channels there are, never more.
    EXPECT_EQ (logtext::columnLine (12), logtext::columnLine (8));
    EXPECT_EQ (logtext::columnLine (1), "Date,Time,CBS min,CBS max,CBS avg peak min,CBS avg peak max,"
                                        "L peak min,L peak max,L reconstructed peak,"
                                        "BS.1770 min,BS.1770 max,BS.1770 long-term,LRA");
}

TEST (LogFileText, HeaderLinesFollowTheSettings)
{
    LogHeaderSettings s;
    s.waveInDevice = "Monitor of Null, A";  // a comma goes in as it is, unquoted
    s.channelCount = 4;                     // no channel format line for 4
    s.scaleMode = 1;
    s.referenceLevel = -23.0;
    s.scaleRange = 2;
    s.cbsMeterGain = 2.5;
    s.cbsPeakAveragingSeconds = 1.5;
    s.bs1770Mode = 0;
    s.bs1770IntegrationSeconds = 10800.0;
    s.lraIntegrationTime = 30.0;
    s.ppmAttackTime = 5.0;
    s.vuMeterGain = 20.0;

    const char* expected[] = {
        "Kestal Audio Loudness Meter",
        "",
        "Audio input,Monitor of Null, A",
        "",
        "Loudness scale,Relative",
        "Loudness range,EBU +18 Scale",
        "Loudness reference level,-23 LKFS",
        "",
        "CBS loudness gain,+2.5 dB",
        "CBS loudness integration time,1.5 sec",
        "",
        "ITU BS.1770 type,BS.1770-1",
        "ITU BS.1770 integration time,10800 sec",
        "LRA integration time,30 sec",
        "",
        "PPM attack time,5 msec",
        "",
        "VU meter gain,+20 dB",
        "",
        "Date,Time,CBS min,CBS max,CBS avg peak min,CBS avg peak max,Lf peak min,Lf peak max,Rf peak min,Rf peak max,"
        "C peak min,C peak max,LFE peak min,LFE peak max,Lf reconstructed peak,Rf reconstructed peak,"
        "C reconstructed peak,LFE reconstructed peak,BS.1770 min,BS.1770 max,BS.1770 long-term,LRA",
    };

    EXPECT_EQ (logtext::headerLines (s), juce::StringArray (expected, (int) std::size (expected)));
}

TEST (LogFileText, DataLineHasTwoDecimalsWithPointAndLocalTime)
{
    const ScopedCommaLocale comma;

    LogRecord r;
    r.time = localMs (2017, 9, 5, 9, 5, 7) + 999;
    r.numChannels = 2;
    r.cbsMin = -31.234f;  r.cbsMax = -18.005f;
    r.cbsAvgPeakMin = -0.001f;  r.cbsAvgPeakMax = 1234.5f;
    r.peak[0] = { -6.02f, -200.0f };
    r.peak[1] = { 0.0f, -96.5f };
    r.reconstructedPeak[0] = -5.99f;
    r.reconstructedPeak[1] = 0.3f;
    r.bs1770Min = -200.0f;  r.bs1770Max = -200.0f;
    r.longTerm = -23.0f;  r.lra = 7.25f;

    EXPECT_EQ (dataLine (r), "2017-09-05, 09:05:07, -31.23, -18.00, -0.00, 1234.50, -200.00, -6.02, -96.50, 0.00, "
                             "-5.99, 0.30, -200.00, -200.00, -23.00, 7.25");

    // The record's own channel count decides the line's width; never more than eight.
    r.numChannels = 0;
    EXPECT_EQ (dataLine (r), "2017-09-05, 09:05:07, -31.23, -18.00, -0.00, 1234.50, -200.00, -200.00, -23.00, 7.25");
    r.numChannels = 99;
    EXPECT_EQ (juce::StringArray::fromTokens (juce::String (dataLine (r)), ",", {}).size(), 34);

    // The no-value marker of loudness prints in full, as "%.2f" would.
    r.numChannels = 0;
    r.longTerm = -FLT_MAX;
    EXPECT_EQ (dataLine (r), "2017-09-05, 09:05:07, -31.23, -18.00, -0.00, 1234.50, -200.00, -200.00, "
                             "-340282346638528859811704183484516925440.00, 7.25");
}

TEST (LogFileText, FileNameIsTheLocalStartTimeWithoutColons)
{
    EXPECT_EQ (logtext::fileName (localMs (2017, 9, 5, 9, 5, 7)), "Log 5 Sep 2017 9.05.07.csv");
    EXPECT_EQ (logtext::fileName (localMs (2024, 12, 31, 23, 59, 0) + 500), "Log 31 Dec 2024 23.59.00.csv");
    EXPECT_EQ (logtext::fileName (localMs (2020, 1, 10, 0, 0, 9)), "Log 10 Jan 2020 0.00.09.csv");
}
