#include "PluginHost.h"
#include "TestAudio.h"

// The chain as a host hears it through the built bundle: latency, delay, bypass and block sizes.
namespace
{
using vantor::test::PluginHost;
using vantor::test::render;
using vantor::test::setPlain;

juce::AudioBuffer<float> silence (int channels, int samples)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    buffer.clear();
    return buffer;
}

juce::AudioBuffer<float> noise (int channels, int samples, float amplitude, unsigned seed = 7)
{
    return vantor::test::noise (channels, samples, amplitude, seed);
}

// Parameter changes reach a VST3 plug-in with the next block; ramps then settle within 50 ms.
void settle (juce::AudioPluginInstance& plugin, double rate, int block)
{
    render (plugin, silence (plugin.getTotalNumInputChannels(), static_cast<int> (0.2 * rate)), block);
}

int peakIndex (const juce::AudioBuffer<float>& buffer, int channel)
{
    int best = 0;
    for (int i = 1; i < buffer.getNumSamples(); ++i)
        if (std::abs (buffer.getSample (channel, i)) > std::abs (buffer.getSample (channel, best)))
            best = i;
    return best;
}

struct RateCase
{
    double rate;
    int latency;
};

const RateCase kRates[] { { 44100.0, 214 }, { 48000.0, 230 }, { 88200.0, 391 }, { 96000.0, 422 }, { 192000.0, 806 } };

TEST (HostedChain, ReportsLookaheadPlusTwoOversamplerRoundTripsWhateverTheSwitches)
{
    for (const auto& c : kRates)
    {
        SCOPED_TRACE (c.rate);
        auto plugin = PluginHost::create (c.rate, 512);
        EXPECT_EQ (plugin->getLatencySamples(), c.latency);

        for (const auto characterOn : { 0.0f, 1.0f })
            for (const auto limiterOn : { 0.0f, 1.0f })
            {
                setPlain (*plugin, "characterOn", characterOn);
                setPlain (*plugin, "limiterOn", limiterOn);
                render (*plugin, silence (2, 512), 512);
                EXPECT_EQ (plugin->getLatencySamples(), c.latency);
                plugin->releaseResources();
                plugin->prepareToPlay (c.rate, 512);
                EXPECT_EQ (plugin->getLatencySamples(), c.latency) << characterOn << limiterOn;
            }
    }
}

TEST (HostedChain, AnImpulseWithBothStagesOffPeaksAtTheReportedLatency)
{
    for (const auto& c : { kRates[0], kRates[1], kRates[3] })
    {
        SCOPED_TRACE (c.rate);
        auto plugin = PluginHost::create (c.rate, 256);
        setPlain (*plugin, "characterOn", 0.0f);
        setPlain (*plugin, "limiterOn", 0.0f);
        settle (*plugin, c.rate, 256);

        auto input = silence (2, 4096);
        input.setSample (0, 0, 0.5f);
        input.setSample (1, 0, -0.25f);
        const auto output = render (*plugin, input, 256);
        EXPECT_EQ (peakIndex (output, 0), c.latency);
        EXPECT_EQ (peakIndex (output, 1), c.latency);
        EXPECT_NEAR (output.getSample (0, c.latency), 0.5f, 0.05f);
        EXPECT_NEAR (output.getSample (1, c.latency), -0.25f, 0.025f);
    }
}

TEST (HostedChain, AMonoInstanceDelaysByTheSameLatency)
{
    auto plugin = PluginHost::create (48000.0, 128, juce::AudioChannelSet::mono());
    EXPECT_EQ (plugin->getLatencySamples(), 230);
    setPlain (*plugin, "characterOn", 0.0f);
    setPlain (*plugin, "limiterOn", 0.0f);
    settle (*plugin, 48000.0, 128);

    auto input = silence (1, 2048);
    input.setSample (0, 0, 0.5f);
    EXPECT_EQ (peakIndex (render (*plugin, input, 128), 0), 230);
}

TEST (HostedChain, HotNoiseNeverPassesTheCeilingWithTheLimiterOn)
{
    auto plugin = PluginHost::create (44100.0, 512);
    setPlain (*plugin, "limitDrive", 12.0f);
    setPlain (*plugin, "inputGain", 24.0f);
    settle (*plugin, 44100.0, 512);

    const auto output = render (*plugin, noise (2, 44100, 1.0f), 512);
    for (int c = 0; c < 2; ++c)
        EXPECT_LE (output.getMagnitude (c, 0, output.getNumSamples()), 0.98855309f); // -0.1 dBFS
}

// Any way the host cuts the audio into blocks, the settled chain gives the same output. (A block
// longer than the VST3 host announced overruns JUCE's own wrapper buffers before it reaches the
// processor, so that case is tested on the processor directly.)
TEST (HostedChain, BlockSizesDoNotChangeTheSettledOutput)
{
    const auto input = noise (2, 6000, 0.5f, 11);
    auto reference = PluginHost::create (48000.0, 512);
    settle (*reference, 48000.0, 512);
    const auto expected = render (*reference, input, 512);

    for (const int block : { 1, 7, 333, 512 })
    {
        SCOPED_TRACE (block);
        auto plugin = PluginHost::create (48000.0, 512);
        settle (*plugin, 48000.0, 512);
        const auto output = render (*plugin, input, block);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_NEAR (output.getSample (c, i), expected.getSample (c, i), 1e-5f)
                    << "channel " << c << " sample " << i;
    }
}

// The host's bypass crossfades over 30 ms, cosine on the chain and sine on the input delayed by
// the latency, and back again; the chain keeps running, so an unbypassed twin gives its output.
TEST (HostedChain, HostBypassCrossfadesToTheDelayedDrySignalAndBack)
{
    constexpr double rate = 48000.0;
    constexpr int block = 480;
    constexpr int latency = 230;
    const auto input = noise (2, 48 * block, 0.3f, 5);

    auto twin = PluginHost::create (rate, block);
    auto plugin = PluginHost::create (rate, block);
    const auto chainOut = render (*twin, input, block);

    juce::AudioBuffer<float> output (2, input.getNumSamples());
    juce::AudioBuffer<float> piece (2, block);
    juce::MidiBuffer midi;
    const int engageBlock = 10;
    const int releaseBlock = 24;
    for (int b = 0; b < input.getNumSamples() / block; ++b)
    {
        if (b == engageBlock)
            setPlain (*plugin, "bypass", 1.0f);
        if (b == releaseBlock)
            setPlain (*plugin, "bypass", 0.0f);
        for (int c = 0; c < 2; ++c)
            piece.copyFrom (c, 0, input, c, b * block, block);
        plugin->processBlock (piece, midi);
        for (int c = 0; c < 2; ++c)
            output.copyFrom (c, b * block, piece, c, 0, block);
    }

    const float step = 1.0f / 1440.0f;
    float fade = 0.0f;
    int samplesToFull = 0;
    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        const bool on = i >= engageBlock * block && i < releaseBlock * block;
        if (on || fade > 0.0f)
            fade = juce::jlimit (0.0f, 1.0f, fade + (on ? step : -step));
        if (on && fade < 1.0f)
            ++samplesToFull;
        const float theta = fade * 1.5707963f;
        for (int c = 0; c < 2; ++c)
        {
            const float dry = i >= latency ? input.getSample (c, i - latency) : 0.0f;
            const float expected = chainOut.getSample (c, i) * std::cos (theta) + dry * std::sin (theta);
            ASSERT_NEAR (output.getSample (c, i), expected, 1e-5f) << "channel " << c << " sample " << i;
        }
    }
    EXPECT_EQ (samplesToFull, 1439); // the 1440th sample of the transition stands at 1
}
} // namespace
