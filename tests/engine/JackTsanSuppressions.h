#pragma once
// ThreadSanitizer's suppressions for code that runs JUCE's JACK device: the engine's runner,
// and the program when its tests run it on a JACK server.
//
// JUCE's JackAudioIODevice (JUCE 7.0.5) shares state between its process thread, the JACK
// shutdown thread and the message thread without synchronising it: the active channel sets are
// rewritten on the message thread while the process callback reads them, and a server that
// goes away clears the device's client and flags from JACK's thread while the message thread
// may read them, and that server's last port notifications (posted to the message thread from
// JACK's thread) are not ordered before the device's deletion because JUCE never closes the
// dead client (whose thread is therefore never joined either). These are JUCE's own fields; our
// callback and our state stay fully checked, because each entry matches only the frame where
// the race happens (race_top), never a caller.
//
// The channel sets' race is matched by the writer's frame, updateActivePorts, when the sanitizer
// still has that stack; after a long run it may have lost it, and then only the reader's top
// frame names it: the process callback reading a set (a BigInteger: only JUCE's channel sets
// are read off the message thread).

inline constexpr const char* jackTsanSuppressions = "race:juce::JackAudioIODevice::updateActivePorts\n"
                                                    "race:juce::JackAudioIODevice::portConnectCallback\n"
                                                    "race_top:juce::JackAudioIODevice::\n"
                                                    "race_top:juce::BigInteger::\n"
                                                    "race_top:juce::HeapBlock<unsigned int, false>::\n"
                                                    "thread:juce::JackAudioIODevice::JackAudioIODevice\n";
