#pragma once

#include "state/SavedLearn.h"

#include <juce_data_structures/juce_data_structures.h>

namespace vantor::param
{
// The saved-state block that hosts store: the framework's XML block ("VC2!" magic, the text's
// length, the single-line XML text, a zero byte), holding the parameter state tree.

// The block for a copy of the parameter state and the assistant's saved part.
void writeStateBlock (juce::ValueTree stateCopy, const SavedLearn& learn, juce::MemoryBlock& block);

// The state tree a block holds, migrated to the current version and ready to replace the
// parameter state; an invalid tree when the block must be ignored. Any PARAM-like value that is
// not finite is dropped, so its parameter takes its default.
juce::ValueTree readStateBlock (const void* data, int sizeInBytes);
} // namespace vantor::param
