#pragma once

#include "state/SavedLearn.h"

#include <juce_data_structures/juce_data_structures.h>

namespace vantor::param
{
// Replaces the state's first LEARN element: removed, then written anew as the last child when the
// assistant has locked a result or holds revert values.
void writeLearn (juce::ValueTree& state, const SavedLearn& learn);

// Reads the state's first LEARN element into learn. False, with learn untouched, when there is
// none or it is of a newer learnVersion than this program writes.
bool readLearn (const juce::ValueTree& state, SavedLearn& learn);
} // namespace vantor::param
