#pragma once

#include <juce_core/juce_core.h>

#include <stdexcept>

namespace vantor::test
{
// One saved-state block from tests/fixtures/state, whose folder the build passes in.
inline juce::MemoryBlock stateFixture (const char* name)
{
    juce::MemoryBlock block;
    const auto file = juce::File (VANTOR_STATE_FIXTURES).getChildFile (name);
    if (! file.loadFileAsData (block))
        throw std::runtime_error ("missing state fixture " + file.getFullPathName().toStdString());
    return block;
}
} // namespace vantor::test
