// The program's entry point: JUCE's application base runs the Application.

#include "ui/app/Application.h"

START_JUCE_APPLICATION(Application)
