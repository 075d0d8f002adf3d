#pragma once
// Gated integrated loudness after ITU-R BS.1770-2 over a sliding window of 400 ms blocks.

#include "filters/Filter.h"
#include "filters/GatedWindow.h"

class GatedIntegrator
{
public:
    /** Window length in blocks (see kestal::windowLengthForSeconds). A different length drops
        the collected blocks; the same length keeps them. */
    void setLength(int blocks);
    int length() const { return window.length(); }

    /** Empties the window; no value until a block passes the gates again. */
    void reset();

    /** Takes the mean square of the newest 400 ms block and recomputes the integrated loudness:
        the blocks at or above the absolute gate give a mean; the blocks at or above both the
        absolute gate and a tenth of that mean (−10 LU) give the result. */
    void add(float meanSquare);

    /** LKFS, or kestal::noLoudness while no block passes the gates. */
    float integrated() const { return result; }

private:
    kestal::GatedWindow window;
    float result = kestal::noLoudness;
};
