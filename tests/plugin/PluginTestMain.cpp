#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The processor expects the message thread to exist, as it does in every host.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
