#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>

namespace vantor::param
{
// Brings a loaded state of any format version up to kStateVersion into the current form. Returns
// false, with the tree untouched, when the state is not ours (root other than "VANTOR") or is newer.
bool migrateState (juce::ValueTree& state, int32_t version);
} // namespace vantor::param
