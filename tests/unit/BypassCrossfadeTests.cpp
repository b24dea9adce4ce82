/*
 * Checks the switch between the processed signal and a delayed copy of the input. A block's dry
 * samples are captured first, the chain then overwrites the buffer, and process mixes the two by a
 * fade that moves a fixed step per sample. The helper plays the chain's part by writing one
 * constant, which may be NaN or infinite, so leakage into a bypassed output cannot hide.
 */
#include "TestSignal.h"
#include "dsp/BypassCrossfade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <utility>

namespace
{
using vantor::BypassCrossfade;
using vantor::MeterBlock;
using vantor::test::Signal;

// Each sample has its own value and the right channel is the negated left, so a delay off by one
// or swapped channels cannot pass unnoticed.
Signal ramp (std::size_t length, float scale)
{
    Signal s (2, length);
    for (std::size_t i = 0; i < length; ++i)
    {
        s.channel[0][i] = scale * static_cast<float> (i + 1);
        s.channel[1][i] = -scale * static_cast<float> (i + 1);
    }
    return s;
}

// Feeds `input` through capture and process in blocks, with the chain's output replaced by
// `chainValue` (what a broken chain might leave in the buffer).
Signal run (BypassCrossfade& bypass, Signal input, bool bypassOn, float chainValue, int32_t block)
{
    MeterBlock chainMeters;
    for (std::size_t start = 0; start < input.length(); start += static_cast<std::size_t> (block))
    {
        const auto n = std::min<std::size_t> (static_cast<std::size_t> (block), input.length() - start);
        const auto view = input.view (start, n);
        // The capture has to come before the overwrite below, since the view points into the only
        // copy of the dry samples.
        bypass.capture (view);
        for (int32_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < n; ++i)
                view.channels[c][i] = chainValue;
        bypass.process (view, bypassOn, chainMeters);
    }
    return input;
}

TEST (BypassCrossfade, FullyBypassedTheOutputIsTheDelayedDrySignalAloneWhateverTheChainLeft)
{
    for (const float chainValue :
         { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0.5f })
    {
        SCOPED_TRACE (chainValue);
        BypassCrossfade bypass;
        bypass.prepare (48000.0, 230, 64, true);
        const Signal input = ramp (2000, 1e-3f);
        const Signal out = run (bypass, input, true, chainValue, 64);
        for (int32_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < out.length(); ++i)
                ASSERT_EQ (out.channel[c][i], i < 230 ? 0.0f : input.channel[c][i - 230]) << c << " " << i;
        EXPECT_TRUE (bypass.bypassed.load());
    }
}

TEST (BypassCrossfade, EngagingFadesLinearlyAndLandsOnTheDrySignal)
{
    BypassCrossfade bypass;
    bypass.prepare (48000.0, 10, 64, false);
    // The fade lasts 30 ms: 0.03 x 48000 = 1440 samples.
    EXPECT_EQ (bypass.bypassFadeStep, 1.0f / 1440.0f);
    const Signal input = ramp (3000, 1e-4f);
    const Signal out = run (bypass, input, true, 0.25f, 64);

    float fade = 0.0f;
    for (std::size_t i = 0; i < out.length(); ++i)
    {
        fade = std::min (fade + 1.0f / 1440.0f, 1.0f);
        const float dry = i < 10 ? 0.0f : input.channel[0][i - 10];
        // Rounding can push the weighted sum just outside its two inputs, so the expected mix is
        // held between them. At a fade of 1 the dry sample is taken as it is, which also keeps a
        // non-finite chain value out.
        const float mix = std::clamp (0.25f * (1.0f - fade) + dry * fade, std::min (0.25f, dry), std::max (0.25f, dry));
        const float expected = fade >= 1.0f ? dry : mix;
        ASSERT_EQ (out.channel[0][i], expected) << i;
    }
    EXPECT_EQ (bypass.bypassFade, 1.0f);
}

// The chain's output and the dry signal are mostly the same music: in phase and equal, the mix
// must stay at their level all through the fade, both ways.
TEST (BypassCrossfade, TwoEqualSignalsInPhaseMixToTheirOwnLevel)
{
    for (const float level : { 0.98855309f, 0.5f, -1.0f })
    {
        SCOPED_TRACE (level);
        BypassCrossfade bypass;
        bypass.prepare (44100.0, 0, 100, false);
        // Part of the way up and part of the way back, so neither end's exact gains hide a fault.
        for (const auto& [on, length] :
             { std::pair { true, std::size_t { 1000 } }, std::pair { false, std::size_t { 500 } } })
        {
            Signal input (2, length);
            for (auto& channel : input.channel)
                std::fill (channel.begin(), channel.end(), level);
            const Signal out = run (bypass, input, on, level, 100);
            for (std::size_t i = 0; i < out.length(); ++i)
                ASSERT_LE (std::fabs (out.channel[0][i]), std::fabs (level)) << on << " " << i;
        }
        // At 44.1 kHz the fade takes 1323 samples: 1000 up reach 0.756 and 500 down leave 0.378,
        // so both runs stay inside the fade.
        EXPECT_GT (bypass.bypassFade, 0.3f);
    }
}

TEST (BypassCrossfade, FillsTheBypassedMetersOnlyOnceFullyOnTheDrySignal)
{
    BypassCrossfade bypass;
    bypass.prepare (48000.0, 0, 512, false);
    // 512 of the 1440 fade samples have passed here. The next 1024 bring the total to 1536, so the
    // fade completes inside the last block, whose loudest sample is 1024 x 0.001 = 1.024.
    run (bypass, ramp (512, 1e-3f), true, 0.0f, 512);
    EXPECT_FALSE (bypass.bypassed.load());
    EXPECT_EQ (bypass.dryMeters.outPeak[0].load(), 0.0f);

    run (bypass, ramp (1024, 1e-3f), true, 0.0f, 512);
    EXPECT_TRUE (bypass.bypassed.load());
    EXPECT_FLOAT_EQ (bypass.dryMeters.outPeak[0].load(), 1.024f);
    EXPECT_EQ (bypass.dryMeters.limGr.load(), 0.0f);
}

TEST (BypassCrossfade, ALongerBlockThanPreparedGrowsTheScratchAndStillDelaysExactly)
{
    BypassCrossfade bypass;
    bypass.prepare (44100.0, 214, 16, true);
    const Signal input = ramp (1000, 1e-3f);
    const Signal out = run (bypass, input, true, 0.0f, 1000);
    EXPECT_EQ (bypass.dryScratch[0].size(), 1000u);
    for (std::size_t i = 214; i < out.length(); ++i)
        ASSERT_EQ (out.channel[1][i], input.channel[1][i - 214]);
}
} // namespace
