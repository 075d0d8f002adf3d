#pragma once
// Loudness range (EBU Tech 3342) over a sliding window of 3 s mean squares taken every 100 ms.

#include "filters/GatedWindow.h"

class LoudnessRange
{
public:
    /** Window length in 3 s values (see kestal::windowLengthForSeconds). A different length
        drops the collected values; the same length keeps them. */
    void setLength(int values);
    int length() const { return window.length(); }

    /** Empties the window; the range reads 0 until two values pass the gates again. */
    void reset();

    /** Takes the mean square of the newest 3 s window. The values at or above the absolute gate
        give a mean; those at or above both the absolute gate and a hundredth of that mean
        (−20 LU) are ranked by loudness, and the range is the loudness at rank ⌊n·95/100⌋ − 1
        less the loudness at rank ⌊n·10/100⌋ − 1 (each at least 0). Fewer than two such values
        leave the range as it was. */
    void add(float meanSquare);

    /** LU; 0 until a range has been measured. */
    float range() const { return result; }
    /** Whether a range has been measured since the last reset. */
    bool hasRange() const { return measured; }

private:
    kestal::GatedWindow window;
    float result = 0.0f;
    bool measured = false;
};
