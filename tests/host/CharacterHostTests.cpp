/*
 * Compares whole renders of the built plug-in bit for bit to tell when the character stage alters
 * the sound, then overdrives the chain at nine sample rates to check its output bounds. Test
 * signals are plain functions of channel and sample index, which signal() turns into stereo
 * buffers, so each render can be repeated exactly. Parameters are set first and settle() runs
 * silence through, so that ramps do not colour a comparison that needs equal bits.
 */
#include "PluginHost.h"

#include <random>

// The character stage as the host hears it: a pure delay when off or at 0 %, and a chain that
// stays finite and under the limiter's ceiling at every rate a host offers.
namespace
{
using vantor::test::PluginHost;
using vantor::test::render;
using vantor::test::setPlain;

constexpr float kCeiling = 0.98855309f; // -0.1 dBFS

juce::AudioBuffer<float> signal (int samples, float (*f) (int channel, int i))
{
    juce::AudioBuffer<float> buffer (2, samples);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, f (c, i));
    return buffer;
}

float hotNoise (int channel, int i)
{
    // The table is filled once, on the first call, with values up to 4 times full scale. Even
    // entries serve channel 0 and odd ones channel 1, and the mask wraps the index: sample 32768
    // of channel 0 gives 65536, which becomes entry 0 again.
    static std::vector<float> table = []
    {
        std::mt19937 rng (17);
        std::uniform_real_distribution<float> dist (-4.0f, 4.0f);
        std::vector<float> t (1 << 16);
        for (auto& v : t)
            v = dist (rng);
        return t;
    }();
    return table[static_cast<size_t> ((i * 2 + channel) & 0xffff)];
}

float musicLike (int channel, int i)
{
    const float t = static_cast<float> (i);
    // The channel number shifts the first sine by one radian, so left and right differ. The sum
    // stays within 0.6.
    return 0.4f * std::sin (0.031f * t + static_cast<float> (channel))
           + 0.2f * std::sin (0.0047f * t) * std::sin (0.21f * t);
}

void settle (juce::AudioPluginInstance& plugin, double rate)
{
    juce::AudioBuffer<float> silence (2, static_cast<int> (0.2 * rate));
    silence.clear();
    render (plugin, silence, 256);
}

// Compares bits, not values, so 0.0 and -0.0 count as different. The length comes from a, so b
// must be at least as long.
bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < 2; ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c),
                         sizeof (float) * static_cast<size_t> (a.getNumSamples()))
            != 0)
            return false;
    return true;
}

TEST (HostedCharacter, OffAndAtZeroPercentTheStageIsTheSameExactDelay)
{
    const auto input = signal (9600, musicLike);

    auto off = PluginHost::create (48000.0, 256);
    setPlain (*off, "characterOn", 0.0f);
    settle (*off, 48000.0);

    auto zero = PluginHost::create (48000.0, 256);
    setPlain (*zero, "character", 0.0f);
    settle (*zero, 48000.0);

    const auto offOut = render (*off, input, 256);
    const auto zeroOut = render (*zero, input, 256);
    EXPECT_TRUE (identical (offOut, zeroOut));
}

TEST (HostedCharacter, TheStageAddsSomethingAtItsDefaultSetting)
{
    const auto input = signal (9600, musicLike);
    auto on = PluginHost::create (48000.0, 256);
    auto off = PluginHost::create (48000.0, 256);
    setPlain (*off, "characterOn", 0.0f);
    settle (*off, 48000.0);
    EXPECT_FALSE (identical (render (*on, input, 256), render (*off, input, 256)));
}

struct InputCase
{
    const char* name;
    float (*f) (int, int);
};

TEST (HostedCharacter, EveryRateStaysFiniteAndUnderTheCeiling)
{
    const double rates[] { 22050.0, 24000.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
    const InputCase inputs[] {
        { "hot noise", hotNoise },
        { "silence", [] (int, int) { return 0.0f; } },
        { "DC", [] (int, int) { return 0.9f; } },
        { "hot DC", [] (int channel, int) { return channel == 0 ? 3.0f : -3.0f; } },
    };

    for (const double rate : rates)
    {
        auto plugin = PluginHost::create (rate, 512);
        setPlain (*plugin, "inputGain", 24.0f);
        setPlain (*plugin, "character", 200.0f);
        setPlain (*plugin, "limitDrive", 12.0f);
        setPlain (*plugin, "high", 6.0f);
        setPlain (*plugin, "low", 6.0f);
        settle (*plugin, rate);

        // The inputs run through one instance without a reset, so silence directly follows the hot
        // noise and its tail is checked too.
        for (const auto& in : inputs)
        {
            SCOPED_TRACE (std::to_string (rate) + " " + in.name);
            const auto output = render (*plugin, signal (static_cast<int> (rate * 0.5), in.f), 512);
            float peak = 0.0f;
            bool finite = true;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < output.getNumSamples(); ++i)
                {
                    const float v = output.getSample (c, i);
                    // Finiteness needs its own flag: std::max keeps the old peak when the new
                    // value is NaN, so the ceiling check alone would miss it.
                    finite = finite && std::isfinite (v);
                    peak = std::max (peak, std::abs (v));
                }
            EXPECT_TRUE (finite);
            EXPECT_LE (peak, kCeiling);
        }
    }
}
} // namespace
