#pragma once
// ThreadSanitizer's suppressions for code that runs JUCE's JACK device: the engine's runner,
// and the program when its tests run it on a JACK server.
//
// JUCE's JackAudioIODevice (JUCE 7.0.5) shares state between its process thread, the JACK
// shutdown thread and the thread that opens it without synchronising it: the active channel
// sets are rewritten (updateActivePorts, at the end of open and on the message thread when the
// ports' connections change) while the process callback reads them, and a server that goes away
// clears the device's client and flags from JACK's thread while the message thread may read
// them, and that server's last port notifications (posted to the message thread from JACK's
// thread) are not ordered before the device's deletion because JUCE never closes the dead client
// (whose thread is therefore never joined either). These are JUCE's own fields.
//
// Our callback and our state stay checked. ThreadSanitizer matches a `race:` entry against every
// frame of every stack in a report (both accesses, and the stacks that created the threads
// involved), and a `race_top:` entry against the top frames only. Our callback runs inside
// JackAudioIODevice::process, so an entry that matches any frame of the class
// (`race:juce::JackAudioIODevice::`) would hide every race in our callback too. Hence the
// channel sets' race is matched by the writer's frame, updateActivePorts (of ours it calls only
// the device's stop and start notifications, when the sets change), the port notifications by
// theirs (which call nothing of ours), and the other fields only where the race itself happens
// in a frame of the device (race_top). Nothing matches juce::BigInteger or juce::HeapBlock as
// such: the program's own channel sets (the PulseAudio device's) are BigIntegers too.
//
// ThreadSanitizer counts a mapping as a write of the whole range by the thread that maps it.
// libjack maps its server's shared memory on the thread that opens a client (the input's JACK
// calls thread), and lets it go in a way ThreadSanitizer does not follow once that server is
// gone, so when the process later gets the same addresses for other memory (an X shared-memory
// image of the window, drawn on the message thread) the stale "write" races every access there.
// Only a report whose one side is the mapping itself (top frame `mmap`) is matched: a real race
// has a real access on both sides.

inline constexpr const char* jackTsanSuppressions = "race:juce::JackAudioIODevice::updateActivePorts\n"
                                                    "race:juce::JackAudioIODevice::portConnectCallback\n"
                                                    "race_top:juce::JackAudioIODevice::\n"
                                                    "thread:juce::JackAudioIODevice::JackAudioIODevice\n"
                                                    "race_top:mmap\n";
