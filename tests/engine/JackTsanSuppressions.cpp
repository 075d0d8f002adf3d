// ThreadSanitizer's suppressions for this runner: JUCE's JACK device only (see the header).

#include "JackTsanSuppressions.h"

extern "C" const char* __tsan_default_suppressions();

extern "C" const char* __tsan_default_suppressions()
{
    return jackTsanSuppressions;
}
