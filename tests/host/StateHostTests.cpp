/*
 * Checks that saved state survives a trip through a VST3 host and that bad state does no harm
 * during playback. Stored blocks are wrapped by asHostState() into the envelope that JUCE's host
 * expects, and pluginDocument() undoes both layers to look at the plug-in's own XML. The tests
 * compare parameter values, that XML, or rendered audio. Each test creates its own instances, so
 * none inherits state from another.
 */
#include "PluginHost.h"
#include "StateFixtures.h"
#include "TestAudio.h"

#include <cmath>

namespace
{
using vantor::test::findParameter;
using vantor::test::PluginHost;
using vantor::test::render;
using vantor::test::setPlain;
using vantor::test::stateFixture;

// JUCE's VST3 host keeps a plug-in's state as the component's stream, base64 in its own XML block;
// a saved block of ours goes in there the way a host's project hands it to the plug-in.
juce::MemoryBlock asHostState (const juce::MemoryBlock& pluginState)
{
    juce::XmlElement state ("VST3PluginState");
    // This is MemoryBlock's own base64 form, which starts with the byte count, so it has to be
    // read back with fromBase64Encoding() and not with a general decoder.
    state.createNewChildElement ("IComponent")->addTextElement (pluginState.toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (state, block);
    return block;
}

// Sends the block through the host's restore path, as reopening a project would. It reports no
// result, so the tests judge acceptance by what the plug-in does afterwards.
void restoreBlock (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& pluginState)
{
    const auto block = asHostState (pluginState);
    plugin.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

// Our own document inside what the host saved (the wrapper appends data of its own after it).
std::unique_ptr<juce::XmlElement> pluginDocument (juce::AudioPluginInstance& plugin)
{
    // Two layers come off in turn: the host's XML, then the decoded component stream with the
    // plug-in's XML. A missing or unreadable layer gives a null pointer, which callers must check.
    juce::MemoryBlock hostState;
    plugin.getStateInformation (hostState);
    const auto head =
        juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize()));
    if (head == nullptr || head->getChildByName ("IComponent") == nullptr)
        return {};
    juce::MemoryBlock component;
    if (! component.fromBase64Encoding (head->getChildByName ("IComponent")->getAllSubText()))
        return {};
    // The binary form stores its text length in a header, which is why data following the document
    // does not disturb the parser.
    return juce::AudioProcessor::getXmlFromBinary (component.getData(), static_cast<int> (component.getSize()));
}

// Normalised values in index order, so two lists can be compared position by position.
std::vector<float> valuesOf (juce::AudioPluginInstance& plugin)
{
    std::vector<float> values;
    for (auto* p : plugin.getParameters())
        values.push_back (p->getValue());
    return values;
}

TEST (HostedState, AProjectSavedInTheHostReopensWithEveryParameterAndTheAssistantsResult)
{
    auto first = PluginHost::create (48000.0, 512);
    restoreBlock (*first, stateFixture ("v5.bin")); // a locked result with revert values
    // These edits come after the restore, so the saved project has to combine the fixture's
    // learned result with newer parameter values.
    setPlain (*first, "inputGain", 5.5f);
    setPlain (*first, "characterOn", 1.0f);
    setPlain (*first, "limitDrive", 9.25f);
    setPlain (*first, "bypass", 1.0f);
    render (*first, juce::AudioBuffer<float> (2, 512), 512); // the edits reach the processor
    juce::MemoryBlock project;
    first->getStateInformation (project);

    auto second = PluginHost::create (48000.0, 512);
    second->setStateInformation (project.getData(), static_cast<int> (project.getSize()));

    // Read from the first instance rather than written out by hand, so parameters that came from
    // the fixture are compared as well.
    const auto expected = valuesOf (*first);
    const auto restored = valuesOf (*second);
    ASSERT_EQ (restored.size(), 10u);
    for (size_t i = 0; i < restored.size(); ++i)
        EXPECT_NEAR (restored[i], expected[i], 1e-6f) << i;
    EXPECT_NEAR (findParameter (*second, "limitDrive").getValue(), 9.25f / 12.0f, 1e-6f);
    EXPECT_EQ (findParameter (*second, "bypass").getValue(), 1.0f);

    const auto saved = pluginDocument (*first);
    const auto reopened = pluginDocument (*second);
    ASSERT_NE (saved, nullptr);
    ASSERT_NE (reopened, nullptr);
    const auto* learn = reopened->getChildByName ("LEARN");
    ASSERT_NE (learn, nullptr);
    // With false, the attributes must also come in the same order.
    EXPECT_TRUE (learn->isEquivalentTo (saved->getChildByName ("LEARN"), false));
    // Fixed values are checked too, because two documents that had lost the same data would still
    // be equivalent. 0.8125 and -2.0 are exact in binary, so no rounding blurs the comparison.
    EXPECT_EQ (learn->getIntAttribute ("state"), 3);
    EXPECT_DOUBLE_EQ (learn->getDoubleAttribute ("confidence"), 0.8125);
    EXPECT_DOUBLE_EQ (learn->getDoubleAttribute ("revHigh"), -2.0);
}

TEST (HostedState, RestoresDuringPlaybackKeepTheOutputFiniteAndUnderTheCeiling)
{
    auto plugin = PluginHost::create (48000.0, 512);
    // Input gain and limiter drive sit at their maximum, so the ceiling is under the most pressure
    // these two can give.
    setPlain (*plugin, "limitDrive", 12.0f);
    setPlain (*plugin, "inputGain", 24.0f);
    const auto input = vantor::test::noise (2, 512, 1.0f, 5);
    const char* fixtures[] { "v4.bin", "v5.bin", "v0.bin", "unclosed.bin", "v3.bin" };

    float peak = 0.0f;
    // One block runs before the first restore, so that it meets an instance already playing.
    render (*plugin, input, 512);
    for (int round = 0; round < 60; ++round)
    {
        // A restore comes before every sixth block, at rounds 0, 6 ... 54. These ten restores go
        // through the five fixtures twice; round 30, for instance, gives (30 / 6) % 5 = 0 and
        // starts again with v4.bin.
        if (round % 6 == 0)
            restoreBlock (*plugin, stateFixture (fixtures[(round / 6) % 5]));
        const auto output = render (*plugin, input, 512);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < output.getNumSamples(); ++i)
            {
                ASSERT_TRUE (std::isfinite (output.getSample (c, i))) << "round " << round;
                peak = std::max (peak, std::abs (output.getSample (c, i)));
            }
    }
    // The limit is 10 to the power of -0.1 / 20. The lower bound next to it keeps a silent plug-in
    // from passing.
    EXPECT_LE (peak, 0.98855309f); // -0.1 dBFS
    EXPECT_GT (peak, 0.5f);
}

// Two instances get equal settings and equal input, and one of them also receives the blocks to be
// refused. Both must render the same number of blocks, or their internal states would drift apart
// and the comparison would mean nothing.
TEST (HostedState, ARefusedBlockLeavesAPlayingInstanceSoundingTheSameSampleForSample)
{
    auto playing = PluginHost::create (48000.0, 512);
    auto twin = PluginHost::create (48000.0, 512);
    for (auto* plugin : { playing.get(), twin.get() })
    {
        setPlain (*plugin, "inputGain", 6.0f);
        setPlain (*plugin, "low", -2.0f);
        setPlain (*plugin, "character", 160.0f);
    }
    const auto input = vantor::test::noise (2, 512, 0.7f, 9);
    const char* refused[] { "v6.bin",
                            "root-param.bin",
                            "wrong-magic.bin",
                            "short.bin",
                            "length-zero.bin",
                            "length-over-truncated.bin",
                            "unclosed.bin",
                            "doctype.bin",
                            "not-utf8.bin",
                            "instruction-then-text.bin",
                            "too-many-elements.bin",
                            "binary-attribute.bin" };
    // Two passes over the twelve blocks give 24 rounds, so the second pass meets an instance that
    // has already refused each of them once.
    for (size_t round = 0; round < 2 * std::size (refused); ++round)
    {
        restoreBlock (*playing, stateFixture (refused[round % std::size (refused)]));
        const auto expected = render (*twin, input, 512);
        const auto output = render (*playing, input, 512);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < output.getNumSamples(); ++i)
                ASSERT_EQ (output.getSample (c, i), expected.getSample (c, i))
                    << refused[round % std::size (refused)] << " channel " << c << " sample " << i;
    }
    // Matching audio alone could hide a changed parameter that makes no audible difference, so the
    // values are compared as well.
    EXPECT_EQ (valuesOf (*playing), valuesOf (*twin));
}
} // namespace
