/*
 * Checks the character stage from its calibration curves up to the whole chain. One drive value
 * from 0 to 2 ramps in block steps, and the curves read at it set the glue compressor, the
 * saturator and the post tone, while the makeup gain glides on its own. The stage delays the audio
 * by 19 samples whether or not it colours it, so many tests compare the output with the input
 * shifted by that much. Settings only move a target; the reset that follows them makes the drive
 * stand there, which is why the rigs end their start-up with one.
 */
#include "BiquadResponse.h"
#include "TestSignal.h"
#include "dsp/CharacterDrive.h"
#include "dsp/FloatsDiffer.h"
#include "dsp/VantorChain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace
{
using vantor::AudioView;
using vantor::CharacterDrive;
using vantor::CharacterStage;
using vantor::GlueCompressor;
using vantor::PostTone;
using vantor::Saturator;
namespace tune = vantor::tune;

// The character stage as the chain holds it, started with the processor's call sequence:
// prepare, settings, reset.
struct StageRig : CharacterStage
{
    // Hides the base class's preparation and adds a reset, so even a bare prepare leaves the stage
    // with empty histories.
    void prepare (double sampleRate, int32_t maxBlock)
    {
        CharacterStage::prepare (sampleRate, maxBlock);
        reset();
    }

    void start (double sampleRate, int32_t maxBlock, float driveSetting, bool on)
    {
        prepare (sampleRate, maxBlock);
        reset();
        // The setting alone would start a 50 ms ramp from the prepared drive. The reset after it
        // ends that ramp at once, so the first block already runs at the requested drive.
        setParams (driveSetting, on);
        reset();
    }
};

using vantor::test::noiseChannels;
using vantor::test::responseDb;
using vantor::test::sameBits;
using vantor::test::Signal;
using vantor::test::toneAmplitude;

// Runs the whole signal through process in blocks of the given size.
template <typename Stage>
void runInBlocks (Stage& stage, Signal& s, std::size_t blockSize)
{
    // The last block is shortened to what is left. Anything with a process method taking a view
    // fits, which lets the stage, the bare saturator, the reference and the whole chain share this
    // loop.
    for (std::size_t start = 0; start < s.length(); start += blockSize)
        stage.process (s.view (start, std::min (blockSize, s.length() - start)));
}

// The tiny offset keeps the logarithm finite: a zero amplitude reads as -600 dB instead of minus
// infinity.
double dB (double x) { return 20.0 * std::log10 (x + 1e-30); }

// ---------------------------------------------------------------------------------------------

// Compared exactly, each field in its own precision: a single-precision figure held in double
// (0.35 is not 0.35f) would move every design and gain computed from it.
TEST (CharacterCalibration, FactoryRecordHoldsTheTunedScalars)
{
    const auto& k = tune::kFactoryCalibration;
    // The name is wrapped in a string so that its characters are compared, not two pointers.
    EXPECT_EQ (std::string (k.name), "factory");
    EXPECT_EQ (k.detectorHighPassHz, 300.0);
    EXPECT_EQ (k.detectorLowPassHz, 3000.0);
    EXPECT_EQ (k.detectorMidWeight, 1.0f);
    EXPECT_EQ (k.detectorSideWeight, 0.25f);
    EXPECT_EQ (k.attackAMs, 40.0);
    EXPECT_EQ (k.attackBMs, 1800.0);
    EXPECT_EQ (k.releaseMs, 105.0);
    EXPECT_EQ (k.weightA, 0.35f);
    EXPECT_EQ (k.attackCMs, 5.0);
    EXPECT_EQ (k.weightC, 0.25f);
    EXPECT_EQ (k.kneeDb, 33.0f);
    EXPECT_EQ (k.shaperCubic, 0.89f);
    EXPECT_EQ (k.shaperSoftness, 3.58f);
    EXPECT_EQ (k.lowShelfHz, 70.0);
    EXPECT_EQ (k.lowShelfDb, 3.0f);
    EXPECT_EQ (k.lowPassHz, 14000.0);
    EXPECT_EQ (k.midWidth, 1.0f);
    EXPECT_EQ (k.sideWidth, 0.5f);
    EXPECT_EQ (k.peakHz, 1000.0);
    EXPECT_EQ (k.peakQ, 0.7f);
    EXPECT_EQ (k.peakDbPerTone, 1.0f);
    EXPECT_EQ (k.shelfHz, 5000.0);
    EXPECT_EQ (k.shelfDbPerTone, -1.85f);
    EXPECT_EQ (k.spare, 0.7f);
}

// The curves at their five points, with the quantities the stage derives from them.
struct CurvePoint
{
    float drive;
    float thresholdDb, ratio, slope, amount, satInput, tone, peakDb, shelfDb, makeupDb;
};

TEST (CharacterCalibration, CurvesGiveTheirFivePointsAndTheDerivedGains)
{
    // The points lie 0.5 apart in drive, from 0 to 200 %. The slope is 1 - 1 / ratio, so a ratio
    // of 1.19 gives 0.160, and the shelf is -1.85 dB times the tone, so a tone of 1.05 gives
    // -1.9425 dB.
    const CurvePoint points[] = {
        { 0.0f, -18.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
        { 0.5f, -22.0f, 1.19f, 0.160f, 0.7f, 0.67f, 0.5f, 0.5f, -0.925f, 1.5f },
        { 1.0f, -25.6f, 1.46f, 0.315f, 1.0f, 1.0f, 1.0f, 1.0f, -1.85f, 2.5f },
        { 1.5f, -27.0f, 1.64f, 0.390f, 1.1f, 1.08f, 1.05f, 1.05f, -1.9425f, 3.65f },
        { 2.0f, -29.0f, 1.9f, 0.474f, 1.2f, 1.15f, 1.05f, 1.05f, -1.9425f, 4.75f },
    };
    const auto& k = tune::kFactoryCalibration;
    for (const auto& p : points)
    {
        SCOPED_TRACE (p.drive);
        const float ratio = tune::interpolateCurve (k.ratioCurve, p.drive);
        const float tone = tune::interpolateCurve (k.toneCurve, p.drive);
        EXPECT_FLOAT_EQ (tune::interpolateCurve (k.thresholdDbCurve, p.drive), p.thresholdDb);
        EXPECT_FLOAT_EQ (ratio, p.ratio);
        // The slopes are listed to three decimals, so they are compared within half a unit of the
        // last one.
        EXPECT_NEAR (1.0f - 1.0f / ratio, p.slope, 5e-4f);
        EXPECT_FLOAT_EQ (tune::interpolateCurve (k.amountCurve, p.drive), p.amount);
        EXPECT_FLOAT_EQ (tune::interpolateCurve (k.satInputCurve, p.drive), p.satInput);
        EXPECT_FLOAT_EQ (tone, p.tone);
        EXPECT_FLOAT_EQ (k.peakDbPerTone * tone, p.peakDb);
        EXPECT_FLOAT_EQ (k.shelfDbPerTone * tone, p.shelfDb);
        EXPECT_FLOAT_EQ (tune::interpolateCurve (k.makeupDbCurve, p.drive), p.makeupDb);
    }
}

struct BetweenCase
{
    const tune::Curve* curve;
    float drive;
    float expected;
};

TEST (CharacterCalibration, CurvesAreLinearBetweenPointsAndHeldOutsideTheRange)
{
    const auto& k = tune::kFactoryCalibration;
    // The position in a curve is twice the drive: 1.9 gives 3.8, so the makeup is 3.65 + 0.8 x
    // (4.75 - 3.65) = 4.53 dB. Drives outside 0 to 2 hold the end points, and NaN has to land on
    // the first point instead of becoming an array index.
    const BetweenCase cases[] = {
        { &k.satInputCurve, 0.75f, 0.835f }, // character 75 %: x = 1.5, i = 1, f = 0.5
        { &k.toneCurve, 0.75f, 0.75f },          { &k.makeupDbCurve, 0.75f, 2.0f },
        { &k.ratioCurve, 0.25f, 1.095f },        { &k.thresholdDbCurve, 1.75f, -28.0f },
        { &k.amountCurve, 1.25f, 1.05f },        { &k.makeupDbCurve, 1.9f, 4.53f },
        { &k.makeupDbCurve, -0.1f, 0.0f },       { &k.thresholdDbCurve, -5.0f, -18.0f },
        { &k.makeupDbCurve, 2.5f, 4.75f },       { &k.ratioCurve, 100.0f, 1.9f },
        { &k.ratioCurve, std::nanf (""), 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.drive);
        EXPECT_NEAR (tune::interpolateCurve (*c.curve, c.drive), c.expected, 1e-5f);
    }
    // The last point is reached exactly, not within rounding.
    for (const auto* curve :
         { &k.thresholdDbCurve, &k.ratioCurve, &k.amountCurve, &k.satInputCurve, &k.toneCurve, &k.makeupDbCurve })
        EXPECT_TRUE (sameBits (tune::interpolateCurve (*curve, 2.0f), (*curve)[4]));
}

// ---------------------------------------------------------------------------------------------

struct RampLengthCase
{
    double sampleRate;
    int32_t length;
};

TEST (CharacterDriveRamp, LastsFiftyMillisecondsAtEveryRate)
{
    // The length is 0.05 x rate rounded to the nearest sample with halves going up, so 1102.5
    // gives 1103 and the half sample at 10 Hz still gives a ramp of one.
    const RampLengthCase cases[] = { { 22050.0, 1103 }, { 44100.0, 2205 },  { 48000.0, 2400 },
                                     { 96000.0, 4800 }, { 192000.0, 9600 }, { 10.0, 1 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sampleRate);
        CharacterDrive drive;
        drive.prepare (c.sampleRate, 1.0f);
        EXPECT_EQ (drive.getRamp().length, c.length);
        EXPECT_EQ (drive.getRamp().remaining, 0);
        EXPECT_FLOAT_EQ (drive.getDrive(), 1.0f);
    }
}

TEST (CharacterDriveRamp, AdvancesOncePerBlockAndEndsExactlyOnTarget)
{
    // 100 % to 200 % at 48 kHz in 512-sample blocks: 1 + 512/2400, 1 + 1024/2400, ... and the
    // fifth block ends the 2400-sample ramp exactly at 2.
    CharacterDrive drive;
    drive.prepare (48000.0, 1.0f);
    drive.setTarget (2.0f);
    for (int block = 1; block <= 4; ++block)
        EXPECT_FLOAT_EQ (drive.advanceBlock (512), 1.0f + 512.0f * static_cast<float> (block) / 2400.0f);
    // Only 352 samples of the ramp are left when this block of 512 arrives. The drive has to stop
    // at the target itself, since a running sum of steps would overshoot or miss it by rounding.
    EXPECT_TRUE (sameBits (drive.advanceBlock (512), 2.0f));
    EXPECT_EQ (drive.getRamp().remaining, 0);
}

TEST (CharacterDriveRamp, SameTargetKeepsTheRampAndANewOneRestartsItFromTheValueReached)
{
    CharacterDrive drive;
    drive.prepare (48000.0, 1.0f);
    drive.setTarget (2.0f);
    drive.advanceBlock (1200);
    // The processor may hand over an unchanged setting again and again. If that restarted the
    // ramp, a drive being sent repeatedly would never arrive.
    drive.setTarget (2.0f);
    EXPECT_EQ (drive.getRamp().remaining, 1200);

    // The new ramp has the full 2400 samples again but starts from 1.5, the value reached halfway
    // from 1 to 2.
    drive.setTarget (0.0f);
    EXPECT_EQ (drive.getRamp().remaining, 2400);
    EXPECT_FLOAT_EQ (drive.advanceBlock (1200), 0.75f); // halfway from 1.5 back to 0
}

TEST (CharacterDriveRamp, ClampsTheSettingToZeroToTwo)
{
    EXPECT_EQ (CharacterDrive::clampDrive (2.5f), 2.0f);
    EXPECT_EQ (CharacterDrive::clampDrive (-0.1f), 0.0f);
    EXPECT_EQ (CharacterDrive::clampDrive (1.25f), 1.25f);
}

TEST (CharacterDriveRamp, CurvesFollowTheBlockDriveWhileItRamps)
{
    StageRig rig;
    rig.start (48000.0, 512, 1.0f, true);
    rig.setParams (2.0f, true);
    Signal s = noiseChannels (2, 512 * 5, 0.1f, 7);
    const auto& k = tune::kFactoryCalibration;
    for (int block = 1; block <= 5; ++block)
    {
        // The drive moves once per block and the whole block uses the value at its end, so the
        // first block already runs at 1 + 512 / 2400 = 1.213. Reading the drive after the call
        // therefore gives the value that the curves were taken at.
        rig.process (s.view (static_cast<std::size_t> (block - 1) * 512, 512));
        const float v = rig.drive.getDrive();
        EXPECT_TRUE (sameBits (rig.appliedDrive, v));
        EXPECT_TRUE (sameBits (rig.saturator.getSaturationGain(), tune::interpolateCurve (k.satInputCurve, v)));
        EXPECT_TRUE (sameBits (rig.postTone.getToneAmount(), tune::interpolateCurve (k.toneCurve, v)));
        EXPECT_TRUE (sameBits (rig.glue.getThresholdDb(), tune::interpolateCurve (k.thresholdDbCurve, v)));
    }
    // Five blocks are 2560 samples, more than the 2400 of the ramp, so the curves stand at their
    // last points.
    EXPECT_EQ (rig.drive.getDrive(), 2.0f);
    EXPECT_FLOAT_EQ (rig.saturator.getSaturationGain(), 1.15f);
    EXPECT_FLOAT_EQ (rig.postTone.getMakeupDb(), 4.75f);
    EXPECT_FLOAT_EQ (rig.glue.getRatio(), 1.9f);
}

TEST (CharacterDriveRamp, FirstBlockAfterPreparationInterpolatesAtTheSetting)
{
    StageRig rig;
    rig.start (48000.0, 256, 0.75f, true);
    EXPECT_FLOAT_EQ (rig.saturator.getSaturationGain(), 0.835f);
    EXPECT_FLOAT_EQ (rig.postTone.getToneAmount(), 0.75f);
    EXPECT_FLOAT_EQ (rig.postTone.getMakeupDb(), 2.0f);
    // After a reset the applied drive is -1, a value the clamped drive can never have. The first
    // block therefore always sees a change and derives its curves, even when the setting itself
    // has not moved.
    EXPECT_EQ (rig.appliedDrive, -1.0f);

    // Silence is enough here, because the curves are applied per block whatever the audio holds.
    Signal s (2, 256);
    rig.process (s.view (0, 256));
    EXPECT_EQ (rig.appliedDrive, 0.75f);
    EXPECT_EQ (rig.drive.getRamp().remaining, 0);
}

TEST (CharacterDriveRamp, PreparingAtANewSettingGlidesOnlyTheMakeup)
{
    StageRig rig;
    rig.start (48000.0, 512, 1.0f, true);
    rig.start (48000.0, 512, 1.5f, true);
    EXPECT_EQ (rig.drive.getDrive(), 1.5f);
    EXPECT_EQ (rig.drive.getRamp().remaining, 0);
    EXPECT_FLOAT_EQ (rig.glue.getThresholdDb(), -25.6f); // curves follow at the first block
    const auto& makeup = rig.postTone.getMakeup();
    // The first start left the makeup at the 2.5 dB of 100 %. The second start moves the drive to
    // 1.5 without a ramp, but the gain still glides over 2400 samples, from that older value to
    // the one for 3.65 dB.
    EXPECT_FLOAT_EQ (makeup.current, PostTone::makeupGain (2.5f));
    EXPECT_FLOAT_EQ (makeup.target, PostTone::makeupGain (3.65f));
    EXPECT_EQ (makeup.remaining, 2400);
}

TEST (CharacterDriveRamp, MakeupReachesItsTarget2400SamplesAfterTheDriveArrives)
{
    // 100 % to 150 % at 48 kHz in 512-sample blocks: the fifth block is the first at 1.5, and
    // its retarget starts the last full glide, which ends 2400 samples after that block starts.
    StageRig rig;
    rig.start (48000.0, 512, 1.0f, true);
    rig.setParams (1.5f, true);
    Signal s = noiseChannels (2, 512 * 9, 0.05f, 3);
    for (std::size_t block = 0; block < 8; ++block)
        rig.process (s.view (block * 512, 512));
    // While the drive ramps, each block sets a new makeup target and so restarts the glide. Only
    // from the fifth block on does the target stay put, and blocks five to eight use up 2048
    // samples of it.
    EXPECT_EQ (rig.postTone.getMakeup().remaining, 352); // 2400 - 4 x 512
    EXPECT_TRUE (vantor::floatsDiffer (rig.postTone.getMakeup().current, PostTone::makeupGain (3.65f)));
    // The ninth block needs only its first 352 samples to finish the glide, which has to end on
    // the exact target gain.
    rig.process (s.view (8 * 512, 512));
    EXPECT_TRUE (sameBits (rig.postTone.getMakeup().current, PostTone::makeupGain (3.65f)));
}
// ---------------------------------------------------------------------------------------------

// Number of samples of out that are not the input delayed by exactly `delay` (zeros before it).
std::size_t delayMismatches (const Signal& in, const Signal& out, std::size_t delay)
{
    std::size_t bad = 0;
    for (int32_t c = 0; c < in.numChannels; ++c)
        for (std::size_t i = 0; i < out.length(); ++i)
        {
            // The first samples have no input behind them and must be zero. The test on the index
            // also keeps the unsigned subtraction from wrapping around.
            const float expected = i < delay ? 0.0f : in.channel[c][i - delay];
            if (! sameBits (out.channel[c][i], expected))
                ++bad;
        }
    return bad;
}

struct PassCase
{
    float drive;
    bool on;
    int32_t channels;
};

TEST (CharacterStage, OffOrAtZeroIsAnExactNineteenSampleDelay)
{
    // The cases cover both ways to silence the character: a drive of zero with the stage on, and
    // the stage switched off at zero, medium and full drive.
    const PassCase cases[] = {
        { 0.0f, true, 2 }, { 0.0f, true, 1 }, { 1.0f, false, 2 }, { 2.0f, false, 1 }, { 0.0f, false, 2 }
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "drive " << c.drive << " on " << c.on << " channels " << c.channels);
        StageRig rig;
        rig.start (48000.0, 256, c.drive, c.on);
        const Signal input = noiseChannels (c.channels, 5000, 0.9f, 11);
        Signal s = input;
        runInBlocks (rig, s, 100);
        EXPECT_EQ (delayMismatches (input, s, 19), 0u);
        // The compressor must also report no gain reduction, so that a meter does not show work
        // that the audio never received.
        EXPECT_EQ (rig.glue.getGrTotal(), 0.0f);
    }
}

TEST (CharacterStage, SwitchingOffRemovesTheCharacterAtOnce)
{
    StageRig rig;
    rig.start (48000.0, 256, 1.5f, true);
    const Signal input = noiseChannels (2, 256 * 12, 0.8f, 5);
    Signal s = input;
    for (std::size_t block = 0; block < 12; ++block)
    {
        // The switch is made between two blocks, with the drive setting left at 1.5, so any change
        // in the output comes from the flag alone.
        if (block == 6)
            rig.setParams (1.5f, false);
        rig.process (s.view (block * 256, 256));
    }
    // Before the switch the stage colours the audio; from the switch block on it is the delay.
    std::size_t changedBefore = 0;
    // A sample counts as changed when it is not the input from 19 samples earlier. The first
    // samples after the switch carry input from before it, and these too must come out uncoloured.
    std::size_t changedAfter = 0;
    for (int32_t c = 0; c < 2; ++c)
        for (std::size_t i = 19; i < s.length(); ++i)
            if (! sameBits (s.channel[c][i], input.channel[c][i - 19]))
                ++(i < 6 * 256 ? changedBefore : changedAfter);
    // Before the switch, 2 x (1536 - 19) = 3034 samples are compared, and more than 1536 of them,
    // over half, must differ from the plain delay.
    EXPECT_GT (changedBefore, 6u * 256u);
    EXPECT_EQ (changedAfter, 0u);
}

TEST (CharacterStage, ImpulseLeavesNineteenSamplesLateWhateverTheSwitchAndDrive)
{
    for (const float drive : { 0.0f, 1.0f, 2.0f })
        for (const bool on : { false, true })
            for (const int32_t channels : { 1, 2 })
            {
                // The rate here is 44.1 kHz while most tests use 48 kHz: the delay is a count of
                // samples, not a time, and stays at 19.
                SCOPED_TRACE (testing::Message() << "drive " << drive << " on " << on << " channels " << channels);
                StageRig rig;
                rig.start (44100.0, 128, drive, on);
                Signal s (channels, 512);
                // The impulse is small on purpose. The shaper grows with the cube of its input, so
                // at 0.01 it adds about a millionth and the delayed dry impulse remains the clear
                // peak.
                for (int32_t c = 0; c < channels; ++c)
                    s.channel[c][0] = 0.01f;
                runInBlocks (rig, s, 128);
                for (int32_t c = 0; c < channels; ++c)
                {
                    // The search compares magnitudes and moves only on a strictly larger value, so
                    // among equal peaks the earliest one wins.
                    std::size_t peak = 0;
                    for (std::size_t i = 1; i < s.length(); ++i)
                        if (std::fabs (s.channel[c][i]) > std::fabs (s.channel[c][peak]))
                            peak = i;
                    EXPECT_EQ (peak, 19u);
                }
            }
}

TEST (CharacterStage, RandomBlockSplitsGiveTheSameOutputAsOneBlock)
{
    for (const int32_t channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        const std::size_t length = 8192;
        const Signal input = noiseChannels (channels, length, 0.9f, 21);

        StageRig whole;
        // The reference run takes all 8192 samples in one call. The drive already stands at its
        // setting, since a ramping drive moves per block and would make the result depend on the
        // split.
        whole.start (48000.0, static_cast<int32_t> (length), 1.3f, true);
        Signal reference = input;
        whole.process (reference.view (0, length));

        StageRig split;
        split.start (48000.0, static_cast<int32_t> (length), 1.3f, true);
        Signal s = input;
        // The seed is fixed, yet standard libraries may draw different sizes from it. Any split
        // has to pass, so the sizes themselves do not matter.
        std::mt19937 rng (99);
        std::uniform_int_distribution<std::size_t> size (1, 700);
        for (std::size_t start = 0; start < length;)
        {
            const std::size_t n = std::min (size (rng), length - start);
            split.process (s.view (start, n));
            start += n;
        }

        std::size_t bad = 0;
        for (int32_t c = 0; c < channels; ++c)
            for (std::size_t i = 0; i < length; ++i)
                bad += sameBits (s.channel[c][i], reference.channel[c][i]) ? 0u : 1u;
        EXPECT_EQ (bad, 0u);
        // The outputs could agree while the compressor's running state had drifted, so its last
        // gain reduction is compared as well.
        EXPECT_TRUE (sameBits (split.glue.getGrTotal(), whole.glue.getGrTotal()));
    }
}

TEST (CharacterStage, BlocksLongerThanThePreparedSizeRunInPiecesWithTheSameOutput)
{
    const std::size_t length = 6000;
    const Signal input = noiseChannels (2, length, 0.9f, 31);

    StageRig reference;
    reference.start (48000.0, 512, 1.0f, true);
    Signal expected = input;
    runInBlocks (reference, expected, 512);

    // Prepared for 64 and for 0 samples, fed 1000-sample blocks: the oversamplers only ever see
    // pieces they have room for.
    for (const int32_t maxBlock : { 64, 0 })
    {
        SCOPED_TRACE (maxBlock);
        StageRig rig;
        rig.start (48000.0, maxBlock, 1.0f, true);
        // A prepared size of 0 is raised to 1, so a 1000-sample block is then worked through one
        // sample at a time.
        EXPECT_EQ (rig.saturator.getBlockSize(), std::max (maxBlock, 1));
        Signal s = input;
        runInBlocks (rig, s, 1000);
        // Exact bits are asked for: filters, compressor and glides have to carry on across the
        // pieces as if nothing had been cut.
        std::size_t bad = 0;
        for (int32_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < length; ++i)
                bad += sameBits (s.channel[c][i], expected.channel[c][i]) ? 0u : 1u;
        EXPECT_EQ (bad, 0u);
    }
}

// ---------------------------------------------------------------------------------------------

enum class Input
{
    hotNoise,
    hotDc,
    hotHighSine,
    silence,
};

// Makes inputs far above full scale, or none at all, to drive the stage where an unstable filter
// or an overflow would show first.
Signal makeInput (Input kind, int32_t channels, std::size_t length, double sampleRate)
{
    switch (kind)
    {
        case Input::hotNoise:
            return noiseChannels (channels, length, 8.0f, 17);
        case Input::hotDc:
        {
            Signal s (channels, length);
            // The channels get opposite levels, so in stereo the mid is zero and the whole 4.0
            // sits in the side path. A mono signal sends the same level through the mid path
            // instead.
            for (int32_t c = 0; c < channels; ++c)
                std::fill (s.channel[c].begin(), s.channel[c].end(), c == 0 ? 4.0f : -4.0f);
            return s;
        }
        case Input::hotHighSine:
        {
            Signal s (channels, length);
            for (int32_t c = 0; c < channels; ++c)
                for (std::size_t i = 0; i < length; ++i)
                    s.channel[c][i] = static_cast<float> (
                        6.0
                        * std::sin (2.0 * std::numbers::pi * 0.45 * sampleRate * static_cast<double> (i) / sampleRate));
            return s;
        }
        case Input::silence:
            return Signal (channels, length);
    }
    // Reached only if the kind holds a value outside the listed ones, in which case the signal is
    // silent.
    return Signal (channels, length);
}

TEST (CharacterStage, StaysFiniteAndSilentWhereItShouldAtEveryRate)
{
    const double rates[] = { 22050.0, 24000.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
    const Input inputs[] = { Input::hotNoise, Input::hotDc, Input::hotHighSine, Input::silence };
    for (const double rate : rates)
        for (const Input kind : inputs)
            for (const float drive : { 0.5f, 2.0f })
                for (const int32_t channels : { 1, 2 })
                {
                    SCOPED_TRACE (testing::Message() << "rate " << rate << " input " << static_cast<int> (kind)
                                                     << " drive " << drive << " channels " << channels);
                    StageRig rig;
                    rig.start (rate, 512, drive, true);
                    // 0.15 s is at least three blocks' worth at every rate listed: 3307 samples at
                    // 22050 Hz make six full blocks and a shorter one.
                    Signal s = makeInput (kind, channels, static_cast<std::size_t> (0.15 * rate), rate);
                    runInBlocks (rig, s, 512);

                    std::size_t nonFinite = 0;
                    std::size_t nonZero = 0;
                    std::size_t subnormal = 0;
                    for (int32_t c = 0; c < channels; ++c)
                        for (const float x : s.channel[c])
                        {
                            // Positive and negative zero both count as zero. A subnormal counts as
                            // non-zero too, and its own counter only tells which kind of leftover
                            // was found.
                            nonFinite += std::isfinite (x) ? 0u : 1u;
                            nonZero += std::fpclassify (x) == FP_ZERO ? 0u : 1u;
                            subnormal += std::fpclassify (x) == FP_SUBNORMAL ? 1u : 0u;
                        }
                    EXPECT_EQ (nonFinite, 0u);
                    EXPECT_TRUE (std::isfinite (rig.glue.getGrTotal()));
                    if (kind == Input::silence)
                    {
                        EXPECT_EQ (nonZero, 0u);
                        EXPECT_EQ (subnormal, 0u);
                    }
                }
}

TEST (CharacterStage, AfterAResetZeroInputGivesExactlyZeroOutput)
{
    StageRig rig;
    rig.start (48000.0, 512, 2.0f, true);
    Signal hot = noiseChannels (2, 4096, 4.0f, 41);
    runInBlocks (rig, hot, 512);

    // The loud signal has filled the filters, delay rings and compressor envelopes. With all of
    // these cleared, zero input has nothing to ring from, and a gain that still glides only
    // multiplies zeros.
    rig.reset();
    Signal s (2, 4096);
    runInBlocks (rig, s, 512);
    std::size_t nonZero = 0;
    for (int32_t c = 0; c < 2; ++c)
        for (const float x : s.channel[c])
            nonZero += std::fpclassify (x) == FP_ZERO ? 0u : 1u;
    EXPECT_EQ (nonZero, 0u);
    EXPECT_EQ (rig.glue.getGrTotal(), 0.0f);
}

// ---------------------------------------------------------------------------------------------

struct HarmonicCase
{
    const char* name;
    int32_t channels;
    float rightScale; // right channel = left x this
};

TEST (Saturator, SineGainsOddHarmonicsOnly)
{
    // 1 kHz at 48 kHz: every alias of an odd harmonic at 4x and at the base rate lands on an odd
    // multiple of 1 kHz again, so an even bin can only fill through an even-order distortion.
    const double rate = 48000.0;
    // Equal channels leave the side path empty and opposite ones the mid path, so between them the
    // cases test each path by itself.
    const HarmonicCase cases[] = { { "mono", 1, 0.0f }, { "mid", 2, 1.0f }, { "side", 2, -1.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Saturator sat;
        sat.prepare (rate, 480, &tune::kFactoryCalibration);
        // Preparation comes first and the curves second, as in the stage. The full drive gives a
        // saturator gain of 1.15.
        sat.applyCurves (2.0f);
        // One second is left out of the measurement so that the start-up of the low shelf at 70 Hz
        // has died away.
        const std::size_t settle = 48000;
        const std::size_t window = 4800; // 100 cycles: every harmonic sits on a bin
        Signal s (c.channels, settle + window);
        for (std::size_t i = 0; i < s.length(); ++i)
        {
            const float x =
                static_cast<float> (0.5 * std::sin (2.0 * std::numbers::pi * 1000.0 * static_cast<double> (i) / rate));
            s.channel[0][i] = x;
            if (c.channels == 2)
                s.channel[1][i] = c.rightScale * x;
        }
        for (std::size_t start = 0; start < s.length(); start += 480)
            sat.process (s.view (start, 480), true);

        for (int32_t ch = 0; ch < c.channels; ++ch)
        {
            // The array is indexed by harmonic number, so entry 0 stays unused and entry 1 is the
            // tone itself.
            double h[8] {};
            for (int k = 1; k <= 7; ++k)
                h[k] = toneAmplitude (s.channel[ch], settle, window, 1000.0 * k, rate);
            // The odd harmonics need a minimum level, or the check on the even ones would mean
            // nothing. The even ones are measured against the third harmonic, not the tone, so
            // they are held to the distortion's own scale.
            EXPECT_GT (dB (h[3] / h[1]), -50.0);
            EXPECT_GT (dB (h[5] / h[1]), -75.0);
            for (const int even : { 2, 4, 6 })
            {
                SCOPED_TRACE (even);
                EXPECT_LT (dB (h[even] / h[3]), -90.0);
            }
        }
    }
}

// The saturator alone with a fixed flag, for runInBlocks.
struct SaturatorRun
{
    Saturator sat;
    bool active = true;

    // Leaves the saturator ready at a fixed drive with empty histories. The flag may be changed
    // between blocks; the curves are not touched again.
    SaturatorRun (double sampleRate, int32_t maxBlock, float drive)
    {
        sat.prepare (sampleRate, maxBlock, &tune::kFactoryCalibration);
        sat.applyCurves (drive);
    }

    void process (AudioView view) { sat.process (view, active); }
};

// Builds a stereo or mono copy from the first channel alone. For one channel the right scale is
// ignored.
Signal scaled (const Signal& mono, int32_t channels, float leftScale, float rightScale)
{
    Signal s (channels, mono.length());
    for (std::size_t i = 0; i < mono.length(); ++i)
    {
        s.channel[0][i] = leftScale * mono.channel[0][i];
        if (channels == 2)
            s.channel[1][i] = rightScale * mono.channel[0][i];
    }
    return s;
}

TEST (Saturator, MidAndSideSplitTheStereoImage)
{
    const std::size_t length = 6000;
    const Signal x = noiseChannels (1, length, 0.7f, 51);
    auto run = [&] (int32_t channels, float leftScale, float rightScale)
    {
        // A new saturator is made for each run, so all four start from the same empty histories
        // and may be compared sample by sample.
        SaturatorRun r (48000.0, 300, 1.5f);
        Signal s = scaled (x, channels, leftScale, rightScale);
        runInBlocks (r, s, 300);
        return s;
    };

    // Mono is the stereo formula with the channel on both sides: L = R gives the mono output.
    const Signal mono = run (1, 1.0f, 0.0f);
    const Signal same = run (2, 1.0f, 1.0f);
    // L = -R has no mid; the side enters at half width, so it adds what mono at half level adds.
    const Signal opposite = run (2, 1.0f, -1.0f);
    // With opposite channels the side is 0.5 x (x - (-x)) = x, and its width of 0.5 brings it to x
    // / 2. That is exactly the mid that a mono signal at half level gives.
    const Signal monoHalf = run (1, 0.5f, 0.0f);

    std::size_t bad = 0;
    double largestWet = 0.0;
    double wetError = 0.0;
    for (std::size_t i = 0; i < length; ++i)
    {
        bad += sameBits (same.channel[0][i], mono.channel[0][i]) ? 0u : 1u;
        bad += sameBits (same.channel[1][i], mono.channel[0][i]) ? 0u : 1u;
        // Value, not bits: the silent start may come out as +0 on both sides.
        bad += vantor::floatsDiffer (opposite.channel[1][i], -opposite.channel[0][i]) ? 1u : 0u;
        // The two runs carry different dry signals, full level in one and half level in the other,
        // so each has its own delayed dry part removed before the shaped parts are compared.
        const float dry = i < 19 ? 0.0f : x.channel[0][i - 19];
        const double sideWet = static_cast<double> (opposite.channel[0][i]) - static_cast<double> (dry);
        const double halfWet = static_cast<double> (monoHalf.channel[0][i]) - 0.5 * static_cast<double> (dry);
        largestWet = std::max (largestWet, std::fabs (halfWet));
        wetError = std::max (wetError, std::fabs (sideWet - halfWet));
    }
    EXPECT_EQ (bad, 0u);
    // Two empty shaped signals would match perfectly, so the part being compared has to be clearly
    // there. The small tolerance covers the rounding of the dry sum in single precision.
    EXPECT_GT (largestWet, 1e-3);
    EXPECT_LT (wetError, 2e-7);
}

TEST (Saturator, SwitchingTheFlagChangesOnlyWhetherTheShapedSignalIsAdded)
{
    // Filters, oversamplers and rings run whatever the flag, so a block after a switch is the
    // block an always-on (or always-off) saturator gives, at full level and with no fade.
    const std::size_t block = 256;
    // The pattern holds changes in both directions and one repeat of each state, so blocks right
    // after a switch and blocks further on are both compared.
    const bool pattern[] = { false, true, true, false, true, false, false, true };
    const Signal input = noiseChannels (2, block * std::size (pattern), 0.8f, 61);

    SaturatorRun alwaysOn (48000.0, 256, 1.0f);
    SaturatorRun alwaysOff (48000.0, 256, 1.0f);
    alwaysOff.active = false;
    SaturatorRun toggled (48000.0, 256, 1.0f);
    Signal on = input;
    Signal off = input;
    Signal t = input;
    runInBlocks (alwaysOn, on, block);
    runInBlocks (alwaysOff, off, block);
    for (std::size_t b = 0; b < std::size (pattern); ++b)
    {
        toggled.active = pattern[b];
        toggled.process (t.view (b * block, block));
    }

    std::size_t bad = 0;
    std::size_t onDiffersFromOff = 0;
    for (int32_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < t.length(); ++i)
        {
            // The block that a sample belongs to picks its reference: the always-on run or the
            // always-off run, each with the same history behind it.
            const Signal& expected = pattern[i / block] ? on : off;
            bad += sameBits (t.channel[c][i], expected.channel[c][i]) ? 0u : 1u;
            onDiffersFromOff += sameBits (on.channel[c][i], off.channel[c][i]) ? 0u : 1u;
        }
    EXPECT_EQ (bad, 0u);
    // The two references must differ in more than half of their 2 x 2048 samples, otherwise the
    // match above could come from two equal signals.
    EXPECT_GT (onDiffersFromOff, t.length());
}

TEST (Saturator, ResetClearsEveryHistoryAndKeepsTheGain)
{
    SaturatorRun fresh (48000.0, 256, 1.5f);
    SaturatorRun used (48000.0, 256, 1.5f);
    Signal hot = noiseChannels (2, 3000, 3.0f, 71);
    runInBlocks (used, hot, 256);
    used.sat.reset();
    // The gain is a setting and not history: it is still the 1.08 of 150 % drive, although the
    // curves were applied before the reset.
    EXPECT_FLOAT_EQ (used.sat.getSaturationGain(), 1.08f);

    // Another noise seed is used than for the loud signal, and the new saturator never saw that
    // signal, so anything the reset leaves behind changes the bits.
    const Signal input = noiseChannels (2, 3000, 0.9f, 72);
    Signal a = input;
    Signal b = input;
    runInBlocks (fresh, a, 256);
    runInBlocks (used, b, 256);
    std::size_t bad = 0;
    for (int32_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < a.length(); ++i)
            bad += sameBits (a.channel[c][i], b.channel[c][i]) ? 0u : 1u;
    EXPECT_EQ (bad, 0u);
}

struct FilterPoint
{
    double sampleRate;
    bool lowPass; // else the low shelf
    double freqHz;
    double expectedDb;
};

TEST (Saturator, FiltersShapeTheSignalBeforeTheShaper)
{
    // Low-pass at 14 kHz with a Q of 0.5 (-6.02 dB at its corner), moved to 0.45 x the rate where
    // the rate cannot carry 14 kHz; low shelf of +3 dB at 70 Hz (half of it at the corner).
    const FilterPoint points[] = {
        { 48000.0, true, 14000.0, -6.0206 }, { 48000.0, true, 100.0, 0.0 },      { 96000.0, true, 14000.0, -6.0206 },
        { 24000.0, true, 10800.0, -6.0206 }, { 22050.0, true, 9922.5, -6.0206 }, { 48000.0, false, 5.0, 3.0 },
        { 48000.0, false, 70.0, 1.5 },       { 48000.0, false, 5000.0, 0.0 },    { 22050.0, false, 70.0, 1.5 },
    };
    for (const auto& p : points)
    {
        SCOPED_TRACE (testing::Message() << "rate " << p.sampleRate << (p.lowPass ? " low-pass " : " shelf ")
                                         << p.freqHz);
        Saturator sat;
        sat.prepare (p.sampleRate, 64, &tune::kFactoryCalibration);
        // Both indices must hold the same design, since mid and side differ in width but not in
        // filtering.
        for (const int32_t k : { 0, 1 })
        {
            const vantor::Biquad& bq = p.lowPass ? sat.getLowPass (k) : sat.getLowShelf (k);
            EXPECT_NEAR (responseDb (bq, p.sampleRate, p.freqHz), p.expectedDb, 0.01);
        }
    }
}

TEST (Saturator, LowPassStaysStableWhereItsCornerIsAboveNyquist)
{
    // 14 kHz cannot be carried below 28 kHz; hot input must still come out finite and bounded.
    for (const double rate : { 22050.0, 24000.0, 27000.0, 28000.0, 32000.0 })
    {
        SCOPED_TRACE (rate);
        SaturatorRun r (rate, 512, 2.0f);
        for (const int32_t k : { 0, 1 })
        {
            const vantor::Biquad& lp = r.sat.getLowPass (k);
            // These two conditions together put both poles of a second-order section inside the
            // unit circle. A corner at or above half the rate would break them and the output
            // would grow without limit.
            EXPECT_LT (std::fabs (lp.a2), 1.0f);
            EXPECT_LT (std::fabs (lp.a1), 1.0f + lp.a2);
        }
        // One full second at eight times full scale gives a slowly growing instability time to
        // show.
        Signal s = noiseChannels (2, static_cast<std::size_t> (rate), 8.0f, 81);
        runInBlocks (r, s, 512);
        float largest = 0.0f;
        std::size_t nonFinite = 0;
        for (int32_t c = 0; c < 2; ++c)
            for (const float x : s.channel[c])
            {
                nonFinite += std::isfinite (x) ? 0u : 1u;
                largest = std::max (largest, std::fabs (x));
            }
        EXPECT_EQ (nonFinite, 0u);
        // For large inputs the shaper's c x^3 / (1 + d x) grows only like 0.25 x^2. At 8 x 1.15 =
        // 9.2 it adds about 20, so 100 leaves room for the filters' own peaks.
        EXPECT_LT (largest, 100.0f);
    }
}

// ---------------------------------------------------------------------------------------------

// The saturator written out from its formulas: mid and side, a low-pass (alpha = sin w0) and then
// a +3 dB low shelf (alpha = sin w0 / 1.414) designed here in double, four times oversampling, the
// soft cubic computed in float as ((-c x) x) x / (|x| d + 1), and dry rings of 19 samples.
struct ReferenceSaturator
{
    struct Section
    {
        // The defaults pass the signal through unchanged until a design is stored.
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        float z1 = 0.0f, z2 = 0.0f;

        void store (double nb0, double nb1, double nb2, double na0, double na1, double na2)
        {
            // The division by a0 is done in double and rounded to float once, at the end, so the
            // stored coefficients carry a single rounding.
            b0 = static_cast<float> (nb0 / na0);
            b1 = static_cast<float> (nb1 / na0);
            b2 = static_cast<float> (nb2 / na0);
            a1 = static_cast<float> (na1 / na0);
            a2 = static_cast<float> (na2 / na0);
        }

        float run (float x)
        {
            // The order of the three updates matters: the output needs the old z1, and z1 needs
            // the old z2, so z2 is written last.
            const float y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };

    // Must stay declared ahead of the gain. Members are set up in the order of their declaration,
    // and the gain's initialiser already reads the curve through this reference.
    const tune::Calibration& k = tune::kFactoryCalibration;
    Section lowPass[2];
    Section lowShelf[2];
    // This is the real oversampler and not a rewritten one, so a change to its filters moves both
    // sides of the comparison alike.
    vantor::Oversampler4x oversampler[2];
    std::vector<float> ring[2];
    std::size_t ringPos = 0;
    std::vector<float> mid, side;
    float gain;

    ReferenceSaturator (double rate, int32_t maxBlock, float drive)
        : gain (tune::interpolateCurve (k.satInputCurve, drive))
    {
        // The corner is taken as it stands. That fits the rates compared here, because even at
        // 44.1 kHz the 0.45 limit is 19845 Hz, well above 14 kHz.
        const double lw = 2.0 * std::numbers::pi * k.lowPassHz / rate;
        const double lc = std::cos (lw);
        // The general form is sin w0 / (2 Q), which for a Q of 0.5 is just sin w0.
        const double la = std::sin (lw);
        const double sw = 2.0 * std::numbers::pi * k.lowShelfHz / rate;
        const double sc = std::cos (sw);
        const double sa = std::sin (sw) / 1.414;
        // This is the square root of the shelf's gain: 10^(3/40) = 1.1885, whose square 1.4125 is
        // +3 dB. The coefficient formulas multiply it in twice.
        const double A = std::pow (10.0, static_cast<double> (k.lowShelfDb) / 40.0);
        const double r = 2.0 * std::sqrt (A) * sa;
        for (int32_t p = 0; p < 2; ++p)
        {
            lowPass[p].store ((1.0 - lc) / 2.0, 1.0 - lc, (1.0 - lc) / 2.0, 1.0 + la, -2.0 * lc, 1.0 - la);
            lowShelf[p].store (A * ((A + 1.0) - (A - 1.0) * sc + r), 2.0 * A * ((A - 1.0) - (A + 1.0) * sc),
                               A * ((A + 1.0) - (A - 1.0) * sc - r), (A + 1.0) + (A - 1.0) * sc + r,
                               -2.0 * ((A - 1.0) + (A + 1.0) * sc), (A + 1.0) + (A - 1.0) * sc - r);
            oversampler[p].prepare (maxBlock);
            ring[p].assign (19, 0.0f);
        }
        // These buffers hold one block of the given size and process does not check for longer
        // ones, so the reference has to be fed with blocks no larger than that.
        mid.assign (static_cast<std::size_t> (maxBlock), 0.0f);
        side.assign (static_cast<std::size_t> (maxBlock), 0.0f);
    }

    // Works in place on one path, with index 0 for mid and 1 for side. Upsampling leaves 4n values
    // in the oversampler's buffer, the curve bends them there, and downsampling writes n values
    // back.
    void shape (int32_t p, float* x, int32_t n)
    {
        for (int32_t i = 0; i < n; ++i)
            x[i] = lowShelf[p].run (lowPass[p].run (x[i]));
        oversampler[p].upsample (x, n);
        const float c = k.shaperCubic;
        const float d = k.shaperSoftness;
        for (int32_t j = 0; j < 4 * n; ++j)
        {
            float& u = oversampler[p].buf4x[static_cast<std::size_t> (j)];
            // The products are taken in this exact order because float multiplication rounds at
            // each step; another grouping gives slightly different values.
            u = ((-c * u) * u) * u / (std::fabs (u) * d + 1.0f);
        }
        oversampler[p].downsample (x, n);
    }

    void process (AudioView view)
    {
        const int32_t n = view.numSamples;
        const bool stereo = view.numChannels == 2;
        float* left = view.channels[0];
        // In mono the right pointer is the left channel again, so the mid becomes 0.5 x (L + L) =
        // L and one formula serves both cases.
        float* right = stereo ? view.channels[1] : view.channels[0];
        for (int32_t i = 0; i < n; ++i)
        {
            const auto u = static_cast<std::size_t> (i);
            // Mid and side are computed for the whole block first, because the last loop
            // overwrites the input samples.
            mid[u] = 0.5f * (left[i] + right[i]) * gain * k.midWidth;
            side[u] = stereo ? 0.5f * (left[i] - right[i]) * gain * k.sideWidth : 0.0f;
        }
        shape (0, mid.data(), n);
        if (stereo)
            shape (1, side.data(), n);
        for (int32_t i = 0; i < n; ++i)
        {
            const auto u = static_cast<std::size_t> (i);
            // The old value is read before the new one is stored in the same slot. It comes back
            // when the position has gone once around, which makes the delay exactly the ring's 19
            // samples.
            const float dryLeft = ring[0][ringPos];
            ring[0][ringPos] = left[i];
            left[i] = dryLeft + (mid[u] + side[u]);
            if (stereo)
            {
                const float dryRight = ring[1][ringPos];
                ring[1][ringPos] = right[i];
                right[i] = dryRight + (mid[u] - side[u]);
            }
            // Both rings share this position, so it moves once per sample and only after the right
            // channel has used it.
            ringPos = (ringPos + 1) % ring[0].size();
        }
    }
};

enum class Program
{
    noise,     // independent noise on each channel
    lowTones,  // 31 Hz and 55 Hz, where the low shelf lifts
    highTones, // 11 kHz and 14 kHz, where the low-pass cuts
};

Signal makeProgram (Program kind, int32_t channels, std::size_t length, float amplitude, double rate)
{
    // The frequencies below play no part for noise, so it returns early with a fixed seed and
    // gives the same samples in every run.
    if (kind == Program::noise)
        return noiseChannels (channels, length, amplitude, 91);
    const double f0 = kind == Program::lowTones ? 31.0 : 11000.0;
    const double f1 = kind == Program::lowTones ? 55.0 : 14000.0;
    Signal s (channels, length);
    for (int32_t c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < length; ++i)
        {
            const double t = static_cast<double> (i) / rate;
            // The right channel gets its two tones shifted in opposite directions, so the channels
            // are neither equal nor opposite and both the mid and the side path carry signal. The
            // weights 0.6 and 0.4 add up to 1, which keeps the peak within the amplitude.
            const double phase = 0.7 * static_cast<double> (c);
            s.channel[c][i] = static_cast<float> (amplitude
                                                  * (0.6 * std::sin (2.0 * std::numbers::pi * f0 * t + phase)
                                                     + 0.4 * std::sin (2.0 * std::numbers::pi * f1 * t - phase)));
        }
    return s;
}

struct ReferenceCase
{
    const char* name;
    Program program;
    int32_t channels;
    float amplitude;
    float drive;
    double sampleRate;
    int32_t blockSize;
};

TEST (Saturator, OutputIsTheDelayedDryPlusTheLowPassedLowShelvedOversampledSoftCubicOfMidAndSide)
{
    const ReferenceCase cases[] = {
        { "stereo noise", Program::noise, 2, 0.8f, 1.0f, 48000.0, 256 },
        { "hot stereo noise at 200 %", Program::noise, 2, 2.5f, 2.0f, 44100.0, 100 },
        { "mono noise at 75 %", Program::noise, 1, 0.9f, 0.75f, 48000.0, 64 },
        { "low tones", Program::lowTones, 2, 1.2f, 1.5f, 48000.0, 512 },
        { "high tones", Program::highTones, 2, 1.5f, 1.0f, 48000.0, 512 },
        { "mono high tones", Program::highTones, 1, 1.5f, 2.0f, 96000.0, 128 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A quarter of a second is 12000 samples at 48 kHz, or 47 blocks of 256, the last one
        // shorter.
        const std::size_t length = static_cast<std::size_t> (0.25 * c.sampleRate);
        const Signal input = makeProgram (c.program, c.channels, length, c.amplitude, c.sampleRate);

        SaturatorRun run (c.sampleRate, c.blockSize, c.drive);
        Signal actual = input;
        runInBlocks (run, actual, static_cast<std::size_t> (c.blockSize));

        // The reference gets the same block size as the saturator, both for its buffers and for
        // the run.
        ReferenceSaturator reference (c.sampleRate, c.blockSize, c.drive);
        Signal expected = input;
        runInBlocks (reference, expected, static_cast<std::size_t> (c.blockSize));

        double largestShaped = 0.0;
        double largestError = 0.0;
        // Starts at 19 because earlier samples have no dry input to take away when the size of the
        // shaped part is measured.
        for (int32_t ch = 0; ch < c.channels; ++ch)
            for (std::size_t i = 19; i < length; ++i)
            {
                const double want = static_cast<double> (expected.channel[ch][i]);
                largestShaped =
                    std::max (largestShaped, std::fabs (want - static_cast<double> (input.channel[ch][i - 19])));
                largestError = std::max (largestError, std::fabs (static_cast<double> (actual.channel[ch][i]) - want));
            }
        EXPECT_GT (largestShaped, 0.05); // the shaped path is far above the tolerance
        EXPECT_LT (largestError, 1e-5);
    }
}

struct SteadyCase
{
    int32_t channels;
    float left, right;
    float drive;
};

TEST (Saturator, ASteadyLevelAddsTheNegativeSoftCubicOfItsShelfLiftedMidAndSide)
{
    // At 0 Hz the low-pass passes 1, the shelf lifts by its 3 dB and the oversampler passes 1,
    // so once settled the added signal is y(x) = -c x^3 / (1 + d |x|) of the lifted mid (and
    // side): L = dry + ymid + yside, R = dry + ymid - yside. In float the shelf's poles next to
    // 0 Hz settle a few tenths of a percent off its exact lift, hence the tolerance; a missing
    // shelf or a wrong curve is off by tens of percent.
    const auto& k = tune::kFactoryCalibration;
    const double lift = std::pow (10.0, static_cast<double> (k.lowShelfDb) / 20.0);
    // For a left level of 0.1 at 100 % drive, the lifted input is 0.1 x 1.4125 = 0.141, and y =
    // -0.89 x 0.00282 / (1 + 3.58 x 0.141) = -0.00167.
    const auto y = [&] (double x)
    {
        return -static_cast<double> (k.shaperCubic) * x * x * x
               / (1.0 + static_cast<double> (k.shaperSoftness) * std::fabs (x));
    };
    const SteadyCase cases[] = {
        { 1, 0.1f, 0.0f, 1.0f },  { 1, 0.5f, 0.0f, 1.0f },  { 1, -0.7f, 0.0f, 2.0f }, { 2, 1.0f, 1.0f, 1.0f },
        { 2, 0.8f, -0.8f, 1.5f }, { 2, 0.9f, 0.1f, 0.75f }, { 2, -0.3f, 1.2f, 2.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "channels " << c.channels << " L " << c.left << " R " << c.right
                                         << " drive " << c.drive);
        // Only the last sample of these 0.2 s is read, when the 70 Hz shelf and the dry delay have
        // settled.
        const std::size_t length = 9600;
        Signal s (c.channels, length);
        std::fill (s.channel[0].begin(), s.channel[0].end(), c.left);
        if (c.channels == 2)
            std::fill (s.channel[1].begin(), s.channel[1].end(), c.right);
        SaturatorRun run (48000.0, 480, c.drive);
        runInBlocks (run, s, 480);

        const double g = static_cast<double> (tune::interpolateCurve (k.satInputCurve, c.drive));
        const double l = static_cast<double> (c.left);
        // For mono the right level is set equal to the left, which makes the side term zero and
        // lets one formula cover both layouts.
        const double r = c.channels == 2 ? static_cast<double> (c.right) : l;
        const double ymid = y (0.5 * (l + r) * g * static_cast<double> (k.midWidth) * lift);
        const double yside = y (0.5 * (l - r) * g * static_cast<double> (k.sideWidth) * lift);
        const double addedLeft = static_cast<double> (s.channel[0][length - 1]) - l;
        // The tolerance is 3 % of the expected part; the fixed 1e-6 keeps it above zero should the
        // mid and side parts cancel.
        EXPECT_NEAR (addedLeft, ymid + yside, 0.03 * std::fabs (ymid + yside) + 1e-6);
        if (c.channels == 2)
        {
            const double addedRight = static_cast<double> (s.channel[1][length - 1]) - r;
            EXPECT_NEAR (addedRight, ymid - yside, 0.03 * std::fabs (ymid - yside) + 1e-6);
        }
    }
}

TEST (Saturator, AToneAtTheLowPassCornerIsShapedAsATone6dBLowerBelowIt)
{
    // The 14 kHz low-pass with a Q of 0.5 halves a tone at its corner before the shaper, so the
    // shaped part of a 14 kHz tone matches that of a 1 kHz tone (where the filters pass it
    // almost unchanged) at half the level; unfiltered it would be some 15 dB stronger.
    const double rate = 48000.0;
    const auto shapedAmplitude = [&] (double freqHz, double amplitude)
    {
        const std::size_t settle = 4800;
        // 4800 samples hold 1400 cycles of 14 kHz and 100 of 1 kHz.
        const std::size_t window = 4800; // whole cycles of both tones and their harmonics
        Signal input (1, settle + window);
        for (std::size_t i = 0; i < input.length(); ++i)
            input.channel[0][i] = static_cast<float> (
                amplitude * std::sin (2.0 * std::numbers::pi * freqHz * static_cast<double> (i) / rate));
        Signal s = input;
        SaturatorRun run (rate, 480, 1.0f);
        runInBlocks (run, s, 480);
        // Subtracting the delayed input leaves only what the shaper added. Its level at the tone's
        // own frequency cannot be read from the output directly, where the much stronger dry tone
        // covers it.
        std::vector<float> shaped (s.length(), 0.0f);
        for (std::size_t i = 19; i < s.length(); ++i)
            shaped[i] = s.channel[0][i] - input.channel[0][i - 19];
        return toneAmplitude (shaped, settle, window, freqHz, rate);
    };
    // Two levels are tried because the curve changes its law, from nearly cubic when small to
    // nearly square when large. A filter placed after the shaper would not match at both.
    for (const double amplitude : { 0.3, 0.8 })
    {
        SCOPED_TRACE (amplitude);
        const double atCorner = shapedAmplitude (14000.0, amplitude);
        const double halfBelow = shapedAmplitude (1000.0, 0.5 * amplitude);
        EXPECT_GT (halfBelow, 1e-3);
        EXPECT_NEAR (dB (atCorner / halfBelow), 0.0, 0.5);
    }
}

// ---------------------------------------------------------------------------------------------

// A whole chain, driven the way the processor drives it.
struct ChainRig
{
    std::unique_ptr<vantor::VantorChain> chain = std::make_unique<vantor::VantorChain>();

    void prepare (double sampleRate, int32_t maxBlock)
    {
        // The chain is always prepared for two channels, also by the tests that later feed it mono
        // views.
        chain->prepare (vantor::ChainSpec { sampleRate, maxBlock, 2 });
    }

    void setParams (float drive, bool on = true)
    {
        // Only the two character settings are filled in; the rest of the chain runs at its default
        // parameters.
        vantor::ChainParams p;
        p.drive = drive;
        p.characterOn = on;
        chain->setParams (p);
    }

    // The processor's prepare call: prepare, the current settings, reset.
    void start (double sampleRate, int32_t maxBlock, float drive)
    {
        prepare (sampleRate, maxBlock);
        // The settings have to come between the other two calls: after the preparation, and before
        // the reset that makes the drive stand at them.
        setParams (drive);
        chain->reset();
    }

    void process (AudioView view) { chain->process (view); }
};

bool sameCoefficients (const vantor::Biquad& a, const vantor::Biquad& b)
{
    // Only the design is compared. The filters' running state is left out, since the freshly
    // designed ones have never seen audio.
    return sameBits (a.b0, b.b0) && sameBits (a.b1, b.b1) && sameBits (a.b2, b.b2) && sameBits (a.a1, b.a1)
           && sameBits (a.a2, b.a2);
}

// The saturator gain, the post tone's amount, makeup and filters are the curves' values at v.
void expectCurvesAt (const vantor::VantorChain& chain, float v, double sampleRate)
{
    const auto& k = tune::kFactoryCalibration;
    const float tone = tune::interpolateCurve (k.toneCurve, v);
    EXPECT_TRUE (sameBits (chain.character.saturator.getSaturationGain(), tune::interpolateCurve (k.satInputCurve, v)));
    EXPECT_TRUE (sameBits (chain.character.postTone.getToneAmount(), tone));
    // The makeup is checked by its decibel value and by the glide's target, not its current gain,
    // because the helper is also called while the glide still runs.
    EXPECT_TRUE (sameBits (chain.character.postTone.getMakeupDb(), tune::interpolateCurve (k.makeupDbCurve, v)));
    EXPECT_TRUE (sameBits (chain.character.postTone.getMakeup().target,
                           PostTone::makeupGain (chain.character.postTone.getMakeupDb())));
    vantor::Biquad peak;
    // Gain and tone are widened to double before they are multiplied. A float product would round
    // first and could change the last bits of the coefficients, which have to match exactly.
    peak.setPeaking (sampleRate, k.peakHz, static_cast<double> (k.peakQ),
                     static_cast<double> (k.peakDbPerTone) * static_cast<double> (tone));
    vantor::Biquad shelf;
    shelf.setHighShelf (sampleRate, k.shelfHz, 0.707,
                        static_cast<double> (k.shelfDbPerTone) * static_cast<double> (tone));
    EXPECT_TRUE (sameCoefficients (chain.character.postTone.getPeak(), peak));
    EXPECT_TRUE (sameCoefficients (chain.character.postTone.getShelf(), shelf));
}

float makeupAt (float v)
{
    // For 0.6 the curve position is 1.2, so the makeup is 1.5 + 0.2 x (2.5 - 1.5) = 1.7 dB; for
    // 1.7 it is 3.65 + 0.4 x 1.1 = 4.09 dB.
    return PostTone::makeupGain (tune::interpolateCurve (tune::kFactoryCalibration.makeupDbCurve, v));
}

TEST (CharacterStageInChain, PreparationStandsTheCurvesAtTheSettingAndOnlyTheMakeupGlidesToANewOne)
{
    ChainRig rig;
    auto& chain = *rig.chain;

    // The chain's own preparation ends at its setting (100 % when new), makeup included.
    rig.prepare (48000.0, 512);
    expectCurvesAt (chain, 1.0f, 48000.0);
    EXPECT_TRUE (sameBits (chain.character.postTone.getMakeup().current, makeupAt (1.0f)));
    EXPECT_EQ (chain.character.postTone.getMakeup().remaining, 0);

    // The settings and reset that follow it move every curve to 170 % at once; the makeup glides
    // there from the gain it was prepared at.
    rig.setParams (1.7f);
    chain.reset();
    EXPECT_EQ (chain.character.drive.getDrive(), 1.7f);
    EXPECT_EQ (chain.character.drive.getRamp().remaining, 0);
    expectCurvesAt (chain, 1.7f, 48000.0);
    EXPECT_TRUE (sameBits (chain.character.postTone.getMakeup().current, makeupAt (1.0f)));
    EXPECT_TRUE (sameBits (chain.character.postTone.getMakeup().target, makeupAt (1.7f)));
    EXPECT_EQ (chain.character.postTone.getMakeup().remaining, 2400);

    Signal s = noiseChannels (2, 512 * 8, 0.3f, 101);
    rig.process (s.view (0, 512));
    EXPECT_EQ (chain.character.appliedDrive, 1.7f);
    expectCurvesAt (chain, 1.7f, 48000.0);
    // The glide counts down by the block's length only if the post tone has processed it, so 1888
    // samples must remain.
    EXPECT_EQ (chain.character.postTone.getMakeup().remaining, 2400 - 512); // the post tone ran
    // With the first one these make 3584 samples, so the makeup glide has ended and the next
    // change starts from rest.
    for (std::size_t block = 1; block < 7; ++block)
        rig.process (s.view (block * 512, 512));

    // A new preparation while the drive ramps towards 60 %: preparing alone already stands the
    // curves and the makeup at 60 %, with no glide from the drive the audio had reached.
    rig.setParams (0.6f);
    rig.process (s.view (7 * 512, 512));
    // One block covers 512 of the 2400 ramp samples, so the drive has come to about 1.7 - 1.1 x
    // 0.213 = 1.47. The two assertions make sure that the preparation below really interrupts a
    // ramp.
    const float reached = chain.character.drive.getDrive();
    ASSERT_GT (reached, 0.6f);
    ASSERT_LT (reached, 1.7f);
    // The rate and block size change as well, so the filters have to be designed anew and cannot
    // simply be kept.
    rig.prepare (44100.0, 300);
    EXPECT_EQ (chain.character.drive.getDrive(), 0.6f);
    expectCurvesAt (chain, 0.6f, 44100.0);
    EXPECT_TRUE (sameBits (chain.character.postTone.getMakeup().current, makeupAt (0.6f)));
    EXPECT_EQ (chain.character.postTone.getMakeup().remaining, 0);

    // Sending the same setting again and resetting must change nothing, because the makeup already
    // stands at its target and has nowhere to glide.
    rig.setParams (0.6f);
    chain.reset();
    expectCurvesAt (chain, 0.6f, 44100.0);
    EXPECT_TRUE (sameBits (chain.character.postTone.getMakeup().current, makeupAt (0.6f)));
    EXPECT_EQ (chain.character.postTone.getMakeup().remaining, 0);
}

TEST (CharacterStageInChain, AResetDuringADriveRampRestartsTheMakeupGlideFromTheLastCurves)
{
    ChainRig rig;
    auto& chain = *rig.chain;
    rig.start (48000.0, 512, 1.7f);
    Signal s = noiseChannels (2, 512 * 8, 0.3f, 103);
    // Seven blocks are longer than the 2400-sample glide, so drive and makeup both rest at 170 %
    // before the next change.
    for (std::size_t block = 0; block < 7; ++block)
        rig.process (s.view (block * 512, 512));
    rig.setParams (0.6f);
    rig.process (s.view (7 * 512, 512)); // the makeup glides towards the gain of this block's drive
    const float reached = chain.character.drive.getDrive();

    chain.reset();
    EXPECT_EQ (chain.character.drive.getDrive(), 0.6f);
    EXPECT_EQ (chain.character.drive.getRamp().remaining, 0);
    expectCurvesAt (chain, 0.6f, 48000.0);
    // The makeup had covered only 512 samples of its glide towards the gain for the reached drive,
    // about 3.57 dB. The reset first finishes that glide at its target and then starts a full new
    // one towards 60 %, so the starting gain is the target last set and not the value last heard.
    EXPECT_TRUE (sameBits (chain.character.postTone.getMakeup().current, makeupAt (reached)));
    EXPECT_TRUE (sameBits (chain.character.postTone.getMakeup().target, makeupAt (0.6f)));
    EXPECT_EQ (chain.character.postTone.getMakeup().remaining, 2400);
}

TEST (CharacterStageInChain, AfterAResetSilenceComesOutAsExactSilence)
{
    // Loud audio at 170 % leaves state in every filter of the stage, the post tone's included;
    // a reset clears all of it, so silence then gives exact zeros through the whole chain.
    for (const int32_t channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        ChainRig rig;
        rig.start (48000.0, 512, 1.7f);
        Signal hot = noiseChannels (channels, 512 * 8, 0.9f, 107);
        // Eight blocks are 4096 samples, so the drive and the makeup are at rest and only the
        // state left by the audio is in question.
        runInBlocks (rig, hot, 512);

        rig.chain->reset();
        Signal s (channels, 512 * 8);
        runInBlocks (rig, s, 512);
        std::size_t nonZero = 0;
        for (int32_t c = 0; c < channels; ++c)
            for (const float x : s.channel[c])
                nonZero += std::fpclassify (x) == FP_ZERO ? 0u : 1u;
        // A single non-zero sample fails, however faint, so a tail far below hearing is caught
        // too.
        EXPECT_EQ (nonZero, 0u);
    }
}
} // namespace
