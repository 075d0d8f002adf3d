#pragma once
// Channel maps for tests, written as the list of sources per destination.

#include "engine/input/ChannelMap.h"

#include <vector>

inline ChannelMap mapWithSources(int numSources, const std::vector<int>& sources)
{
    ChannelMap map("Device", numSources, (int) sources.size());
    for (int d = 0; d < (int) sources.size(); ++d)
        map.setSource(d, sources[(size_t) d]);
    return map;
}
