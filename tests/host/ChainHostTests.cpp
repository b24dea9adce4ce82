/*
 * Drives the built plug-in through its host interface and measures it from outside: the reported
 * latency, where an impulse lands, whether block size matters, and the bypass crossfade. Most
 * tests create an instance, set parameters, render silence until the ramps end, then render a
 * signal and check the result. The bypass tests go through runBesideTwin instead, which feeds two
 * instances block by block and returns the bypassed output, the processed signal and the delayed
 * input on one timeline. The output is then held against a mix of the other two, or against the
 * louder of them.
 */
#include "PluginHost.h"
#include "TestAudio.h"

#include <array>
#include <cmath>
#include <vector>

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
    // The 0.2 s of silence is four times the ramp time, 9600 samples at 48 kHz. The channel count
    // comes from the plug-in, so a mono instance gets a mono buffer.
    render (plugin, silence (plugin.getTotalNumInputChannels(), static_cast<int> (0.2 * rate)), block);
}

// The comparison is strict, so the earliest of equal peaks wins, and a silent buffer gives 0.
int peakIndex (const juce::AudioBuffer<float>& buffer, int channel)
{
    int best = 0;
    for (int i = 1; i < buffer.getNumSamples(); ++i)
        if (std::abs (buffer.getSample (channel, i)) > std::abs (buffer.getSample (channel, best)))
            best = i;
    return best;
}

constexpr float kCeiling = 0.98855309f; // -0.1 dBFS

struct RateCase
{
    double rate;
    int latency;
};

// The latencies fit 4 ms rounded to whole samples plus a constant 38: at 44100 Hz, 176.4 rounds to
// 176 and gives 214; at 192000 Hz, 768 gives 806. The impulse test picks rows by index, so their
// order matters.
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
                // This block carries the new switch values into the plug-in before the latency is
                // read. The second reading follows a fresh prepare, where the latency could be set
                // anew.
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
        // With the impulse at sample 0, the index of the output peak is the delay itself. Unequal
        // sizes and opposite signs would reveal swapped channels or flipped polarity; each
        // tolerance is a tenth of its impulse.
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
    // Both values are set before settling, so the noise meets finished ramps. The limiter switch
    // is not touched, so the test relies on its default.
    setPlain (*plugin, "limitDrive", 12.0f);
    setPlain (*plugin, "inputGain", 24.0f);
    settle (*plugin, 44100.0, 512);

    const auto output = render (*plugin, noise (2, 44100, 1.0f), 512);
    for (int c = 0; c < 2; ++c)
        EXPECT_LE (output.getMagnitude (c, 0, output.getNumSamples()), kCeiling);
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

    // Each instance is prepared for 512 and settled in blocks of 512, so only the cutting of the
    // test signal differs. The 512 case repeats the reference on a fresh instance, which shows
    // that two instances agree at all.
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

// The plug-in beside a twin that is never bypassed, fed the same blocks and the same automation:
// the chain keeps running while bypassed, so the twin's output is the processed signal.
struct BypassRun
{
    // Index i means the same moment in all three: dry holds input sample i - latency, and zeros
    // before the first one arrives.
    juce::AudioBuffer<float> output, processed, dry;
};

// `automate (b, plugin)` sets block b's parameters on both; `bypassOn (b)` is the host's bypass.
template <typename Automate, typename BypassOn>
BypassRun runBesideTwin (const juce::AudioBuffer<float>& input, double rate, int block, int latency,
                         Automate&& automate, BypassOn&& bypassOn)
{
    auto plugin = PluginHost::create (rate, block);
    auto twin = PluginHost::create (rate, block);
    // The input must be a whole number of blocks, since the loop below skips a remainder and would
    // leave the end of output and processed unwritten. It must also be no shorter than the
    // latency, or the dry copy gets a negative length.
    const int total = input.getNumSamples();
    BypassRun run { juce::AudioBuffer<float> (2, total), juce::AudioBuffer<float> (2, total),
                    juce::AudioBuffer<float> (2, total) };
    run.dry.clear();
    for (int c = 0; c < 2; ++c)
        run.dry.copyFrom (c, latency, input, c, 0, total - latency);

    juce::AudioBuffer<float> piece (2, block);
    juce::MidiBuffer midi;
    for (int b = 0; b < total / block; ++b)
    {
        // Called once per instance, so it must give the same values both times for the same b.
        // Bypass goes to one instance alone and is the only difference between them.
        automate (b, *plugin);
        automate (b, *twin);
        setPlain (*plugin, "bypass", bypassOn (b) ? 1.0f : 0.0f);
        for (auto* instance : { plugin.get(), twin.get() })
        {
            // processBlock works in place, so the piece is refilled for each instance; otherwise
            // the twin would process the first one's output.
            for (int c = 0; c < 2; ++c)
                piece.copyFrom (c, 0, input, c, b * block, block);
            instance->processBlock (piece, midi);
            auto& into = instance == plugin.get() ? run.output : run.processed;
            for (int c = 0; c < 2; ++c)
                into.copyFrom (c, b * block, piece, c, 0, block);
        }
    }
    return run;
}

float peak (const juce::AudioBuffer<float>& buffer, int start, int length)
{
    return juce::jmax (buffer.getMagnitude (0, start, length), buffer.getMagnitude (1, start, length));
}

juce::AudioBuffer<float> sine (int samples, double rate, double hz, float amplitude)
{
    juce::AudioBuffer<float> buffer (2, samples);
    // The phase is computed in double from the sample index, so no error builds up over a long
    // signal.
    for (int i = 0; i < samples; ++i)
        for (int c = 0; c < 2; ++c)
            buffer.setSample (
                c, i, amplitude * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * hz * i / rate)));
    return buffer;
}

// The host's bypass crossfades linearly over 30 ms from the chain to the input delayed by the
// latency, and back again.
TEST (HostedChain, HostBypassCrossfadesToTheDelayedDrySignalAndBack)
{
    // A block is 10 ms here, so the 30 ms fade spans three. Bypass holds from sample 4800 to
    // 11520, long enough for the fade to finish before release.
    constexpr double rate = 48000.0;
    constexpr int block = 480;
    const int engageBlock = 10;
    const int releaseBlock = 24;
    const auto run = runBesideTwin (
        noise (2, 48 * block, 0.3f, 5), rate, block, 230, [] (int, juce::AudioPluginInstance&) {},
        [&] (int b) { return b >= engageBlock && b < releaseBlock; });

    const float step = 1.0f / 1440.0f;
    float fade = 0.0f;
    int samplesToFull = 0;
    for (int i = 0; i < run.output.getNumSamples(); ++i)
    {
        const bool on = i >= engageBlock * block && i < releaseBlock * block;
        // The step comes before the mix, so the first bypassed sample already stands at 1/1440 and
        // the first released one at 1439/1440. The clamp then holds the fade at its end.
        if (on || fade > 0.0f)
            fade = juce::jlimit (0.0f, 1.0f, fade + (on ? step : -step));
        if (on && fade < 1.0f)
            ++samplesToFull;
        for (int c = 0; c < 2; ++c)
        {
            const float expected = run.processed.getSample (c, i) * (1.0f - fade) + run.dry.getSample (c, i) * fade;
            ASSERT_NEAR (run.output.getSample (c, i), expected, 1e-6f) << "channel " << c << " sample " << i;
        }
    }
    EXPECT_EQ (samplesToFull, 1439); // the 1440th sample of the transition stands at 1
}

// The processed and the dry signal are the same music: gains that sum to more than one (an
// equal-power fade) push a hot master up to 3 dB over the ceiling halfway through the fade.
TEST (HostedChain, PressingOrReleasingBypassNeverGoesAboveTheLouderOfTheTwoPaths)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    constexpr int latency = 230;
    constexpr int pressBlock = 100;
    constexpr int releaseBlock = 110;
    for (const float inputDb : { -0.45f, -3.1f, -6.0f })
    {
        SCOPED_TRACE (inputDb);
        const auto input = sine (130 * block, rate, 997.0, juce::Decibels::decibelsToGain (inputDb));
        const auto run = runBesideTwin (
            input, rate, block, latency, [] (int, juce::AudioPluginInstance&) {},
            [] (int b) { return b >= pressBlock && b < releaseBlock; });

        for (const int from : { pressBlock * block, releaseBlock * block })
        {
            // The window covers the 1440-sample fade and one more block, 1952 samples. Press and
            // release are 5120 samples apart, so the two windows do not overlap.
            const int fade = 1440 + block;
            const float louder = juce::jmax (peak (run.processed, from, fade), peak (run.dry, from, fade));
            const float out = peak (run.output, from, fade);
            EXPECT_LE (out, louder) << "fade from sample " << from;
            // The dry path carries the input without limiting, so the ceiling is demanded only
            // where both paths keep to it.
            if (louder <= kCeiling)
            {
                EXPECT_LE (out, kCeiling) << "fade from sample " << from;
            }
        }
    }
}

TEST (HostedChain, BypassToggledEveryBlockUnderAutomationStaysUnderTheCeiling)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    constexpr int latency = 230;
    const auto input = sine (300 * block, rate, 997.0, juce::Decibels::decibelsToGain (-0.45f));
    // The settings are drawn before the run because the automation callback is called twice per
    // block, once per instance; drawing inside it would give the twin different values.
    juce::Random random (19);
    std::vector<std::array<float, 6>> settings (300);
    for (auto& s : settings)
        s = { random.nextFloat() * 48.0f - 24.0f, random.nextFloat() * 12.0f - 6.0f, random.nextFloat() * 12.0f - 6.0f,
              random.nextFloat() * 12.0f - 6.0f,  random.nextFloat() * 200.0f,       random.nextFloat() * 12.0f };
    const auto run = runBesideTwin (
        input, rate, block, latency,
        [&] (int b, juce::AudioPluginInstance& plugin)
        {
            const auto& s = settings[static_cast<std::size_t> (b)];
            int k = 0;
            // The ids follow the order in which the six values were drawn. Out of step, a gain
            // could receive a character value of up to 200.
            for (const auto* id : { "inputGain", "low", "mid", "high", "character", "limitDrive" })
                setPlain (plugin, id, s[static_cast<std::size_t> (k++)]);
        },
        [] (int b) { return b % 2 == 1; });

    const int total = input.getNumSamples();
    // Both paths have to pass on their own first, so that a failure in the checks on the output
    // points to the crossfade.
    ASSERT_LE (peak (run.processed, 0, total), kCeiling);
    ASSERT_LE (peak (run.dry, 0, total), kCeiling);
    for (int b = 0; b < total / block; ++b)
    {
        // A block is shorter than the fade, so bypass reaches only 512/1440, about 0.36, before
        // the next block turns it back. This exercises reversals partway, and comparing peaks
        // block by block stops a loud passage from hiding an overshoot elsewhere.
        const float louder = juce::jmax (peak (run.processed, b * block, block), peak (run.dry, b * block, block));
        ASSERT_LE (peak (run.output, b * block, block), louder) << "block " << b;
    }
    EXPECT_LE (peak (run.output, 0, total), kCeiling);
}
} // namespace
