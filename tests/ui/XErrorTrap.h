#pragma once
// The window tests' X error handler. A test runner is no JUCE application, so JUCE installs no
// handler of its own, and Xlib's default one ends the process at the first error (the X server
// here has no window manager, and JUCE asks for atoms that only a window manager defines).

/** From now on this process counts X errors instead of dying of them. */
void trapXErrors();
int recordedXErrors();
