#pragma once
// The sliding window of mean squares behind the gated integrated loudness and the loudness
// range. A window of up to 108000 values (3 hours of 100 ms steps) is gated and ranked ten
// times per second of audio, so the values that pass the absolute gate are kept in order with
// exact sums: each new value costs microseconds whatever the window length, and the readings
// have the gates and ranks of walking and sorting the whole window, with sums that are exact
// rather than rounded at every addition.

#include <cstdint>
#include <vector>

namespace kestal
{
/** Mean squares below this never count (−70.691 LKFS once the −0.691 offset is applied). */
constexpr float absoluteGate = 1e-7f;

/** The longest window: 3 hours of 100 ms steps. */
constexpr int maxWindowLength = 108000;

/** Window length in 100 ms steps for a time in seconds: rounded to nearest (ties to even),
    at most maxWindowLength and at least 1 (also for NaN or negative times). */
int windowLengthForSeconds(double seconds);

/** A multiset of positive floats in ascending order, with exact sums. The values sit in sorted
    blocks of 512 to 1024 (only a lone block may hold fewer), so an insertion, a removal, a
    count or sum above a threshold and a rank lookup each touch one block plus one number per
    block. Sums are integers in units of 2^−47, exact for every value from 2^−24 to 2^62. */
class OrderedValues
{
public:
    /** Room for `capacity` values; drops any held. */
    void allocate(int capacity);
    void clear();

    /** `value` lies in [2^−24, 2^62]. */
    void insert(float value);
    /** Removes one value equal to `value`, which must be held. */
    void erase(float value);

    int size() const { return count; }
    /** The sum of all values, rounded once to double. */
    double sum() const;
    /** How many values lie below `threshold`. */
    int countBelow(float threshold) const;
    /** The sum of the values not below `threshold`, rounded once to double. */
    double sumFrom(float threshold) const;
    /** The value of rank k (0 is the smallest), k < size(). */
    float nth(int k) const;

private:
    using ExactSum = unsigned __int128;
    static constexpr int blockCapacity = 1024;
    static constexpr int minimumFill = blockCapacity / 2;

    static ExactSum exact(float value);
    static double toDouble(ExactSum sum);
    static ExactSum exactSum(const float* values, int n);

    float* blockValues(int slot) { return storage.data() + static_cast<std::size_t>(slot) * blockCapacity; }
    const float* blockValues(int slot) const { return storage.data() + static_cast<std::size_t>(slot) * blockCapacity; }
    float lastOf(int slot) const { return blockValues(slot)[sizes[slot] - 1]; }
    int findBlock(float value) const;
    int takeSlot();
    void releaseSlot(int orderIndex);
    void splitBlock(int orderIndex);
    void refill(int orderIndex);
    ExactSum sumBelow(float threshold) const;

    std::vector<float> storage;   // blockCapacity values per slot
    std::vector<int> sizes;       // per slot
    std::vector<ExactSum> sums;   // per slot
    std::vector<int> order;       // slots in use, in ascending order of their values
    std::vector<int> freeSlots;
    int count = 0;
    ExactSum total = 0;
};

/** The last N mean squares (N = the window length), oldest overwritten first, with the ones
    that pass the absolute gate kept in order. Slots not written since the last clear hold 0. */
class GatedWindow
{
public:
    /** A different length drops the values; the same length keeps them. */
    void setLength(int length);
    int length() const { return static_cast<int>(ring.size()); }
    void clear();
    void push(float meanSquare);
    /** The values of the window that are not below absoluteGate. */
    const OrderedValues& passing() const { return ordered; }

private:
    std::vector<float> ring;
    int writeIndex = 0;
    OrderedValues ordered;
};
} // namespace kestal
