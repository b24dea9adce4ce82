/*
 * Passes each block through the stages in one shared buffer, so a stage works on what the one
 * before it wrote, and moving a call in process() changes what is heard or metered. Settings
 * arrive through setParams() between blocks, and gain reductions are read back from the limiter
 * and character stage once the audio is done. The results land in meters, the state other threads
 * read. prepare() hands every stage its rate and ends in reset().
 */
#include "dsp/VantorChain.h"

#include "dsp/SignalGuard.h"

namespace vantor
{
VantorChain::VantorChain() noexcept = default;

void VantorChain::prepare (const ChainSpec& newSpec)
{
    spec = newSpec;

    inputGain.prepare (spec.sampleRate);
    lowTone.prepare (spec.sampleRate);
    midTone.prepare (spec.sampleRate);
    highTone.prepare (spec.sampleRate);

    // The chain's calibration pointer is passed on here, ahead of the stage's own prepare, so
    // replacing it on the chain reaches the character stage at the next prepare().
    character.calibration = calibration;
    character.prepare (spec.sampleRate, spec.maxBlock);

    limiter.prepare (spec.sampleRate, spec.maxBlock);
    outputGain.prepare (spec.sampleRate);

    inMeter.prepare (spec.sampleRate);
    outMeter.prepare (spec.sampleRate);
    limGrMeter.prepare (spec.sampleRate);
    chrGrMeter.prepare (spec.sampleRate);
    bandAnalyzer.prepare (spec.sampleRate);
    activity.prepare (spec.sampleRate);

    // The tone bands keep their stored dB through this, so they restart settled at the last
    // setting instead of ramping to it.
    reset();
}

void VantorChain::setParams (const ChainParams& params) noexcept
{
    // Whatever the source (host parameters or a morph), a setting that is not a number keeps
    // the stage at its last finite one: a NaN gain or drive would poison every later sample.
    inputGain.setTargetDb (finiteOr (params.inputGainDb, inputGain.db));
    lowTone.setTargetDb (finiteOr (params.lowDb, lowTone.db));
    midTone.setTargetDb (finiteOr (params.midDb, midTone.db));
    highTone.setTargetDb (finiteOr (params.highDb, highTone.db));

    character.setParams (finiteOr (params.drive, character.characterDrive), params.characterOn);

    limiter.setParams (params.limiterOn, finiteOr (params.limitDriveDb, limiter.getLimitDriveDb()));
    outputGain.setTargetDb (finiteOr (params.outputGainDb, outputGain.db));
}

void VantorChain::reset() noexcept
{
    inputGain.reset();
    lowTone.reset();
    midTone.reset();
    highTone.reset();

    character.reset();

    limiter.reset();
    outputGain.reset();

    inMeter.reset();
    outMeter.reset();
    limGrMeter.reset();
    chrGrMeter.reset();
    bandAnalyzer.reset();
    meters.reset();
    activity.reset();
}

void VantorChain::process (AudioView view) noexcept
{
    // An empty block leaves every meter reading as it was.
    if (view.numSamples < 1 || view.numChannels < 1)
        return;

    // Measured before the input gain overwrites the buffer, so these readings show the level as it
    // arrived.
    inMeter.measure (view, meters.inPeak, meters.inRms);

    inputGain.process (view);
    ToneStage::processBands (lowTone, midTone, highTone, view);

    character.process (view);

    limiter.process (view);
    outputGain.process (view);

    outMeter.measure (view, meters.outPeak, meters.outRms);
    bandAnalyzer.analyse (view, meters.bands);

    const int32_t n = view.numSamples;
    limGrMeter.update (limiter.getBlockGrDb(), n, meters.limGr);
    const float characterGr = character.getGrTotal();
    chrGrMeter.update (characterGr, n, meters.chrGr);
    // The bands follow the unsmoothed reduction in fixed ratios, without ballistics.
    constexpr auto relaxed = std::memory_order_relaxed;
    // A character reduction of 5 gives bands of about 1.5, 5 and 2.
    meters.bandGr[0].store (0.3f * characterGr, relaxed);
    meters.bandGr[1].store (characterGr, relaxed);
    meters.bandGr[2].store (0.4f * characterGr, relaxed);

    // Needs the measure() call above in the same block; activity is thus judged on the level
    // before the input gain.
    meters.active.store (activity.update (inMeter.largestBlockPeak (view.numChannels), n), relaxed);
}
} // namespace vantor
