#pragma once
// The UI tests' X error handler. A test runner is no JUCE application, so JUCE installs no
// handler of its own, and Xlib's default one ends the process at the first error: JUCE asks
// for atoms that only a window manager defines (there is none on the test servers), and a
// window can vanish between two requests of a test's own connection.

/** From now on this process counts X errors instead of dying of them. */
void trapXErrors();
int recordedXErrors();
