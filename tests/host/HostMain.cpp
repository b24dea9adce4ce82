#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// A host creates plug-ins on its message thread; this one is the test's main thread.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
