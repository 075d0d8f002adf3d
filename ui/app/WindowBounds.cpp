#include "ui/app/WindowBounds.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
// Stored numbers may be anything an int holds: edges and areas are worked out in 64 bits.
struct Box
{
    std::int64_t x, y, w, h;

    explicit Box(juce::Rectangle<int> r) : x(r.getX()), y(r.getY()), w(r.getWidth()), h(r.getHeight()) {}
    Box(std::int64_t bx, std::int64_t by, std::int64_t bw, std::int64_t bh) : x(bx), y(by), w(bw), h(bh) {}

    std::int64_t right() const { return x + w; }
    std::int64_t bottom() const { return y + h; }
};

std::int64_t overlap(const Box& a, const Box& b)
{
    const auto w = std::min(a.right(), b.right()) - std::max(a.x, b.x);
    const auto h = std::min(a.bottom(), b.bottom()) - std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

/** How far apart two boxes that do not overlap lie (as doubles: the squares of int distances
    do not fit 64 bits). */
double gap(const Box& a, const Box& b)
{
    const auto dx = (double) std::max<std::int64_t>({0, a.x - b.right(), b.x - a.right()});
    const auto dy = (double) std::max<std::int64_t>({0, a.y - b.bottom(), b.y - a.bottom()});
    return std::hypot(dx, dy);
}

/** The display the box falls on: most overlap first, then the nearest; the first on a tie.
    There is at least one. */
Box displayFor(const Box& box, const std::vector<juce::Rectangle<int>>& userAreas)
{
    Box best(userAreas.front());
    std::int64_t bestOverlap = overlap(box, best);
    double bestGap = bestOverlap > 0 ? 0.0 : gap(box, best);
    for (const auto& a : userAreas)
    {
        const Box area(a);
        const auto shared = overlap(box, area);
        const auto apart = shared > 0 ? 0.0 : gap(box, area);
        if (shared > bestOverlap || (bestOverlap == 0 && shared == 0 && apart < bestGap))
        {
            best = area;
            bestOverlap = shared;
            bestGap = apart;
        }
    }
    return best;
}

/** The box made to fit the area, as fitWindowState describes; `minimumW` and `minimumH` are
    what it grows to where the area allows. */
Box fitInto(Box box, const Box& area, std::int64_t minimumW, std::int64_t minimumH)
{
    box.w = std::clamp(box.w, std::min(minimumW, area.w), area.w);
    box.h = std::clamp(box.h, std::min(minimumH, area.h), area.h);
    box.x = std::clamp(box.x, area.x, area.right() - box.w);
    box.y = std::clamp(box.y, area.y, area.bottom() - box.h);
    return box;
}

// A window manager's frame is a few dozen pixels; a stored one past this is damage.
constexpr int largestFrameSide = 200;
} // namespace

// Read as ResizableWindow::restoreWindowStateFromString reads it, so that the same text means
// the same window: numbers as JUCE parses them, the frame only where JUCE uses it.
juce::String fitWindowState(const juce::String& state, const std::vector<juce::Rectangle<int>>& userAreas,
                            int minimumSize)
{
    juce::StringArray tokens;
    tokens.addTokens(state, false);
    tokens.removeEmptyStrings();
    tokens.trim();

    const bool fullScreen = tokens[0].startsWithIgnoreCase("fs");
    const int first = fullScreen ? 1 : 0;
    if (tokens.size() < first + 4 || userAreas.empty())
        return state;
    const juce::Rectangle<int> stored(tokens[first].getIntValue(), tokens[first + 1].getIntValue(),
                                      tokens[first + 2].getIntValue(), tokens[first + 3].getIntValue());
    if (stored.isEmpty())
        return state;

    const bool framed = tokens[first + 4] == "frame" && tokens.size() == first + 9;
    int top = 0, left = 0, bottom = 0, right = 0;
    if (framed)
    {
        const auto side = [&](int i) { return juce::jlimit(0, largestFrameSide, tokens[first + 5 + i].getIntValue()); };
        top = side(0);
        left = side(1);
        bottom = side(2);
        right = side(3);
    }

    // The frame lies around the stored bounds, and must be on the display with them.
    const Box inside(stored);
    const Box outer(inside.x - left, inside.y - top, inside.w + left + right, inside.h + top + bottom);
    const Box fitted = fitInto(outer, displayFor(outer, userAreas), (std::int64_t) minimumSize + left + right,
                               (std::int64_t) minimumSize + top + bottom);
    const juce::Rectangle<int> inner((int) (fitted.x + left), (int) (fitted.y + top),
                                     (int) std::max<std::int64_t>(1, fitted.w - left - right),
                                     (int) std::max<std::int64_t>(1, fitted.h - top - bottom));

    juce::String text = (fullScreen ? "fs " : "") + inner.toString();
    if (framed)
        text << " frame " << top << ' ' << left << ' ' << bottom << ' ' << right;
    return text;
}
