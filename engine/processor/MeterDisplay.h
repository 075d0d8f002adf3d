#pragma once

// The live meter display as the Processor sees it: something to wake once the meters hold a
// new block's values. The display draws on its own thread; waking it must be quick and must
// never wait for a frame.
class MeterDisplay
{
public:
    virtual ~MeterDisplay() = default;

    // Called on the Processor thread after every processed block.
    virtual void wake() = 0;
};

