#include "filters/GatedWindow.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestal
{
namespace
{
// Above this a mean square no longer fits the exact sums; no audio comes near it (the filters
// limit their samples far below).
constexpr float largestMeanSquare = 0x1p62f;
} // namespace

int windowLengthForSeconds(double seconds)
{
    const double steps = std::nearbyint(seconds * 10.0);
    if (!(steps >= 1.0))
        return 1;
    return steps < maxWindowLength ? static_cast<int>(steps) : maxWindowLength;
}

// ---------------------------------------------------------------------------------------------

void OrderedValues::allocate(int capacity)
{
    const int slots = capacity / minimumFill + 2; // every block but one holds minimumFill, one spare for a split
    storage.assign(static_cast<std::size_t>(slots) * blockCapacity, 0.0f);
    sizes.assign(static_cast<std::size_t>(slots), 0);
    sums.assign(static_cast<std::size_t>(slots), 0);
    order.clear();
    order.reserve(static_cast<std::size_t>(slots));
    freeSlots.clear();
    freeSlots.reserve(static_cast<std::size_t>(slots));
    clear();
}

void OrderedValues::clear()
{
    order.clear();
    freeSlots.clear();
    for (int slot = static_cast<int>(sizes.size()) - 1; slot >= 0; --slot)
        freeSlots.push_back(slot);
    std::fill(sizes.begin(), sizes.end(), 0);
    std::fill(sums.begin(), sums.end(), 0);
    count = 0;
    total = 0;
}

OrderedValues::ExactSum OrderedValues::exact(float value)
{
    // value = mantissa · 2^(exponent − 150); times 2^47 that is mantissa · 2^(exponent − 103),
    // an integer for every value from 2^−24 (exponent 103) upwards.
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const ExactSum mantissa = (bits & 0x7fffffu) | 0x800000u;
    return mantissa << ((bits >> 23) - 103u);
}

double OrderedValues::toDouble(ExactSum sum)
{
    return static_cast<double>(sum) * 0x1p-47;
}

OrderedValues::ExactSum OrderedValues::exactSum(const float* values, int n)
{
    ExactSum sum = 0;
    for (int i = 0; i < n; ++i)
        sum += exact(values[i]);
    return sum;
}

// The first block (index into order) whose largest value is not below `value`; the last block
// when every value is below it.
int OrderedValues::findBlock(float value) const
{
    int low = 0, high = static_cast<int>(order.size()) - 1;
    while (low < high)
    {
        const int middle = (low + high) / 2;
        if (lastOf(order[static_cast<std::size_t>(middle)]) < value)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

int OrderedValues::takeSlot()
{
    const int slot = freeSlots.back();
    freeSlots.pop_back();
    sizes[static_cast<std::size_t>(slot)] = 0;
    sums[static_cast<std::size_t>(slot)] = 0;
    return slot;
}

void OrderedValues::releaseSlot(int orderIndex)
{
    freeSlots.push_back(order[static_cast<std::size_t>(orderIndex)]);
    order.erase(order.begin() + orderIndex);
}

void OrderedValues::splitBlock(int orderIndex)
{
    const int lower = order[static_cast<std::size_t>(orderIndex)];
    const int upper = takeSlot();
    const int keep = sizes[static_cast<std::size_t>(lower)] / 2;
    const int moved = sizes[static_cast<std::size_t>(lower)] - keep;
    std::copy_n(blockValues(lower) + keep, moved, blockValues(upper));
    sizes[static_cast<std::size_t>(upper)] = moved;
    sizes[static_cast<std::size_t>(lower)] = keep;
    sums[static_cast<std::size_t>(upper)] = exactSum(blockValues(upper), moved);
    sums[static_cast<std::size_t>(lower)] -= sums[static_cast<std::size_t>(upper)];
    order.insert(order.begin() + orderIndex + 1, upper);
}

void OrderedValues::insert(float value)
{
    if (order.empty())
        order.push_back(takeSlot());
    int orderIndex = findBlock(value);
    if (sizes[static_cast<std::size_t>(order[static_cast<std::size_t>(orderIndex)])] == blockCapacity)
    {
        splitBlock(orderIndex);
        if (value > lastOf(order[static_cast<std::size_t>(orderIndex)]))
            ++orderIndex;
    }
    const int slot = order[static_cast<std::size_t>(orderIndex)];
    float* values = blockValues(slot);
    int& size = sizes[static_cast<std::size_t>(slot)];
    float* at = std::upper_bound(values, values + size, value);
    std::copy_backward(at, values + size, values + size + 1);
    *at = value;
    ++size;
    const ExactSum amount = exact(value);
    sums[static_cast<std::size_t>(slot)] += amount;
    total += amount;
    ++count;
}

void OrderedValues::erase(float value)
{
    const int orderIndex = findBlock(value);
    const int slot = order[static_cast<std::size_t>(orderIndex)];
    float* values = blockValues(slot);
    int& size = sizes[static_cast<std::size_t>(slot)];
    float* at = std::lower_bound(values, values + size, value);
    std::copy(at + 1, values + size, at);
    --size;
    const ExactSum amount = exact(value);
    sums[static_cast<std::size_t>(slot)] -= amount;
    total -= amount;
    --count;
    if (size < minimumFill)
        refill(orderIndex);
}

// Keeps every block but a lone one at least half full, which bounds the number of blocks:
// a thin block joins its neighbour, or takes half of the two when together they overflow.
void OrderedValues::refill(int orderIndex)
{
    if (order.size() == 1)
    {
        if (sizes[static_cast<std::size_t>(order[0])] == 0)
            releaseSlot(0);
        return;
    }
    const int first = orderIndex + 1 < static_cast<int>(order.size()) ? orderIndex : orderIndex - 1;
    const int a = order[static_cast<std::size_t>(first)];
    const int b = order[static_cast<std::size_t>(first + 1)];
    int& sizeA = sizes[static_cast<std::size_t>(a)];
    int& sizeB = sizes[static_cast<std::size_t>(b)];
    const int together = sizeA + sizeB;
    if (together <= blockCapacity)
    {
        std::copy_n(blockValues(b), sizeB, blockValues(a) + sizeA);
        sizeA = together;
        sums[static_cast<std::size_t>(a)] += sums[static_cast<std::size_t>(b)];
        releaseSlot(first + 1);
        return;
    }
    const int newSizeA = together / 2;
    if (sizeA > newSizeA)
    {
        const int moved = sizeA - newSizeA;
        std::copy_backward(blockValues(b), blockValues(b) + sizeB, blockValues(b) + sizeB + moved);
        std::copy_n(blockValues(a) + newSizeA, moved, blockValues(b));
        const ExactSum amount = exactSum(blockValues(b), moved);
        sums[static_cast<std::size_t>(a)] -= amount;
        sums[static_cast<std::size_t>(b)] += amount;
    }
    else
    {
        const int moved = newSizeA - sizeA;
        std::copy_n(blockValues(b), moved, blockValues(a) + sizeA);
        std::copy(blockValues(b) + moved, blockValues(b) + sizeB, blockValues(b));
        const ExactSum amount = exactSum(blockValues(a) + sizeA, moved);
        sums[static_cast<std::size_t>(a)] += amount;
        sums[static_cast<std::size_t>(b)] -= amount;
    }
    sizeB = together - newSizeA;
    sizeA = newSizeA;
}

double OrderedValues::sum() const
{
    return toDouble(total);
}

int OrderedValues::countBelow(float threshold) const
{
    int below = 0;
    for (const int slot : order)
    {
        const float* values = blockValues(slot);
        const int size = sizes[static_cast<std::size_t>(slot)];
        if (values[size - 1] >= threshold)
            return below + static_cast<int>(std::lower_bound(values, values + size, threshold) - values);
        below += size;
    }
    return below;
}

OrderedValues::ExactSum OrderedValues::sumBelow(float threshold) const
{
    ExactSum below = 0;
    for (const int slot : order)
    {
        const float* values = blockValues(slot);
        const int size = sizes[static_cast<std::size_t>(slot)];
        if (values[size - 1] >= threshold)
        {
            // Add the shorter side of the block's split point.
            const int split = static_cast<int>(std::lower_bound(values, values + size, threshold) - values);
            if (split <= size / 2)
                return below + exactSum(values, split);
            return below + sums[static_cast<std::size_t>(slot)] - exactSum(values + split, size - split);
        }
        below += sums[static_cast<std::size_t>(slot)];
    }
    return below;
}

double OrderedValues::sumFrom(float threshold) const
{
    return toDouble(total - sumBelow(threshold));
}

float OrderedValues::nth(int k) const
{
    for (const int slot : order)
    {
        const int size = sizes[static_cast<std::size_t>(slot)];
        if (k < size)
            return blockValues(slot)[k];
        k -= size;
    }
    return 0.0f; // not reached for k < size()
}

// ---------------------------------------------------------------------------------------------

void GatedWindow::setLength(int length)
{
    if (length == this->length())
        return;
    std::vector<float> newRing(static_cast<std::size_t>(length), 0.0f);
    OrderedValues newOrdered;
    newOrdered.allocate(length);
    ring.swap(newRing);
    ordered = std::move(newOrdered);
    writeIndex = 0;
}

void GatedWindow::clear()
{
    std::fill(ring.begin(), ring.end(), 0.0f);
    ordered.clear();
    writeIndex = 0;
}

void GatedWindow::push(float meanSquare)
{
    if (ring.empty())
        return;
    if (meanSquare > largestMeanSquare)
        meanSquare = largestMeanSquare;
    float& slot = ring[static_cast<std::size_t>(writeIndex)];
    if (slot >= absoluteGate)
        ordered.erase(slot);
    slot = meanSquare;
    if (meanSquare >= absoluteGate)
        ordered.insert(meanSquare);
    writeIndex = writeIndex + 1 == length() ? 0 : writeIndex + 1;
}
} // namespace kestal
