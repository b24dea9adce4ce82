#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The test's main thread is the message thread, as a host's is.
extern "C" __attribute__ ((visibility ("default"))) int vantorEditorTestsMain (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
