#pragma once
// Finding a page's or a dialog's parts by type, as a test that drives them needs to.

#include <juce_gui_basics/juce_gui_basics.h>

/** Finds the first descendant of a type whose name is `name` (any name when empty), depth
    first in child order. */
template <class T>
T* findDescendant(juce::Component& root, const juce::String& name = {})
{
    for (auto* child : root.getChildren())
    {
        if (auto* match = dynamic_cast<T*>(child); match != nullptr && (name.isEmpty() || child->getName() == name))
            return match;
        if (auto* found = findDescendant<T>(*child, name))
            return found;
    }
    return nullptr;
}
