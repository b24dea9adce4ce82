#include "PluginHost.h"
#include "TestAudio.h"
#include "dsp/SignalGuard.h"

#include <cmath>
#include <limits>

// A host's master bus as the plug-in hears it through the built bundle: bad samples and bad
// parameter values from upstream must never silence or poison the output.
namespace
{
using vantor::test::PluginHost;
using vantor::test::render;
using vantor::test::setPlain;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kCeiling = 0.98855309f; // -0.1 dBFS

// After the bad input has left the plug-in, the slowest memories (the glue compressor's
// envelopes after a spike at the input bound, then the limiter's release) need this long to
// forget it. The limiter's float running sums never return to the very same rounding, so the
// runs then agree within -60 dBFS rather than bit for bit.
constexpr double kRecoverySeconds = 3.0;
constexpr float kRecoveredTolerance = 1e-3f;

struct BadInput
{
    const char* name;
    float value;
    double seconds; // 0: one sample on the left channel; otherwise both channels for this long
    bool wholeBlock;
};

const BadInput kBadInputs[] {
    { "NaN", kNaN, 0.0, false },      { "+Inf", kInf, 0.0, false },       { "-Inf", -kInf, 0.0, false },
    { "NaN block", kNaN, 0.0, true }, { "NaN second", kNaN, 1.0, false }, { "1e12 spike", 1e12f, 0.0, false },
};

struct Run
{
    juce::AudioBuffer<float> input;
    int badStart = 0;
    int badEnd = 0; // one past the last bad sample
};

Run withBadInput (const BadInput& bad, double rate, int block)
{
    const int start = static_cast<int> (0.25 * rate);
    int length = 1;
    if (bad.wholeBlock)
        length = juce::jmax (block, 512);
    else if (bad.seconds > 0.0)
        length = static_cast<int> (bad.seconds * rate);

    const int total = start + length + static_cast<int> ((kRecoverySeconds + 0.5) * rate);
    Run run { vantor::test::noise (2, total, 0.3f, 21), start, start + length };
    for (int i = start; i < start + length; ++i)
    {
        run.input.setSample (0, i, bad.value);
        if (length > 1)
            run.input.setSample (1, i, bad.value);
    }
    return run;
}

// The same material with every bad sample silent: what a clean run of it gives.
juce::AudioBuffer<float> cleaned (const Run& run)
{
    juce::AudioBuffer<float> clean (run.input);
    for (int c = 0; c < 2; ++c)
        for (int i = run.badStart; i < run.badEnd; ++i)
            if (! std::isfinite (clean.getSample (c, i)) || std::abs (clean.getSample (c, i)) > 1.0f)
                clean.setSample (c, i, 0.0f);
    return clean;
}

// A VST3 host prepares an instance again only after releasing it.
void restart (juce::AudioPluginInstance& plugin, double rate, int block)
{
    plugin.releaseResources();
    plugin.prepareToPlay (rate, block);
}

struct Format
{
    double rate;
    int block;
};

const Format kFormats[] { { 44100.0, 1 },   { 44100.0, 64 }, { 44100.0, 512 }, { 48000.0, 1 },  { 48000.0, 64 },
                          { 48000.0, 512 }, { 96000.0, 1 },  { 96000.0, 64 },  { 96000.0, 512 } };

class HostedBadInput : public testing::TestWithParam<Format>
{
};

TEST_P (HostedBadInput, OutputStaysFiniteUnderTheCeilingAndReturnsToTheCleanRun)
{
    {
        const auto f = GetParam();
        auto plugin = PluginHost::create (f.rate, f.block);
        const int latency = plugin->getLatencySamples();
        for (const auto& bad : kBadInputs)
        {
            SCOPED_TRACE (bad.name);
            const auto run = withBadInput (bad, f.rate, f.block);

            restart (*plugin, f.rate, f.block);
            const auto expected = render (*plugin, cleaned (run), f.block);
            restart (*plugin, f.rate, f.block);
            const auto output = render (*plugin, run.input, f.block);

            const int recovered = run.badEnd + latency + static_cast<int> (kRecoverySeconds * f.rate);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < output.getNumSamples(); ++i)
                {
                    const float y = output.getSample (c, i);
                    ASSERT_TRUE (std::isfinite (y)) << "channel " << c << " sample " << i;
                    ASSERT_LE (std::abs (y), kCeiling) << "channel " << c << " sample " << i;
                    if (i >= recovered || i < run.badStart)
                    {
                        ASSERT_NEAR (y, expected.getSample (c, i), kRecoveredTolerance)
                            << "channel " << c << " sample " << i;
                    }
                }
        }
    }
}

// Bypassed, the plug-in passes the guarded input delayed by its latency, sample for sample,
// while the bad input goes by.
TEST_P (HostedBadInput, BypassEngagedDuringTheBadInputGivesTheDelayedDrySignal)
{
    {
        const auto f = GetParam();
        auto plugin = PluginHost::create (f.rate, f.block);
        const int latency = plugin->getLatencySamples();
        setPlain (*plugin, "bypass", 1.0f);
        render (*plugin, juce::AudioBuffer<float> (2, f.block), f.block); // the change arrives with a block
        for (const auto& bad : kBadInputs)
        {
            SCOPED_TRACE (bad.name);
            const auto run = withBadInput (bad, f.rate, f.block);
            restart (*plugin, f.rate, f.block);
            const int length = juce::jmin (run.input.getNumSamples(), run.badEnd + latency + f.block + 1024);
            juce::AudioBuffer<float> input (2, length);
            for (int c = 0; c < 2; ++c)
                input.copyFrom (c, 0, run.input, c, 0, length);

            const auto output = render (*plugin, input, f.block);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < length; ++i)
                {
                    const float dry = i >= latency ? vantor::guardSample (input.getSample (c, i - latency)) : 0.0f;
                    ASSERT_EQ (output.getSample (c, i), dry) << "channel " << c << " sample " << i;
                }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedBadInput, testing::ValuesIn (kFormats),
                          [] (const testing::TestParamInfo<Format>& formatInfo)
                          {
                              return std::to_string (static_cast<int> (formatInfo.param.rate)) + "Hz_block"
                                     + std::to_string (formatInfo.param.block);
                          });

// A host that sends a NaN as a normalised value: the setting never reaches the chain, which goes
// on at the last finite value exactly as if nothing had come.
TEST (HostedBadParameter, ANaNParameterValueFromTheHostKeepsTheLastFiniteSetting)
{
    constexpr double rate = 48000.0;
    constexpr int block = 64;
    const auto input = vantor::test::noise (2, 24000, 0.3f, 23);

    auto reference = PluginHost::create (rate, block);
    const auto expected = render (*reference, input, block);

    for (const char* id : { "inputGain", "low", "mid", "high", "limitDrive", "outputGain", "character" })
    {
        SCOPED_TRACE (id);
        auto plugin = PluginHost::create (rate, block);
        juce::AudioBuffer<float> output (2, input.getNumSamples());
        juce::AudioBuffer<float> piece (2, block);
        juce::MidiBuffer midi;
        for (int b = 0; b * block < input.getNumSamples(); ++b)
        {
            if (b == 40)
                vantor::test::findParameter (*plugin, id).setValueNotifyingHost (kNaN);
            for (int c = 0; c < 2; ++c)
                piece.copyFrom (c, 0, input, c, b * block, block);
            plugin->processBlock (piece, midi);
            for (int c = 0; c < 2; ++c)
                output.copyFrom (c, b * block, piece, c, 0, block);
        }
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (output.getSample (c, i), expected.getSample (c, i)) << "channel " << c << " sample " << i;
    }
}
} // namespace
