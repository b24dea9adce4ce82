#include "dsp/VantorChain.h"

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

    glue.prepare (spec.sampleRate, calibration);
    drive.prepare (spec.sampleRate, calibration, characterDrive);
    saturator.prepare (spec.sampleRate, spec.maxBlock, calibration);
    postTone.prepare (spec.sampleRate, calibration);
    applyCharacterCurves (characterDrive, saturator, postTone);

    limiter.prepare (spec.sampleRate, spec.maxBlock);
    outputGain.prepare (spec.sampleRate);

    inMeter.prepare (spec.sampleRate);
    outMeter.prepare (spec.sampleRate);
    limGrMeter.prepare (spec.sampleRate);
    chrGrMeter.prepare (spec.sampleRate);
    bandAnalyzer.prepare (spec.sampleRate);
    activity.prepare (spec.sampleRate);

    reset();
}

void VantorChain::setParams (const ChainParams& params) noexcept
{
    inputGain.setTargetDb (params.inputGainDb);
    lowTone.setTargetDb (params.lowDb);
    midTone.setTargetDb (params.midDb);
    highTone.setTargetDb (params.highDb);

    characterDrive = CharacterDrive::clampDrive (params.drive);
    drive.setTarget (characterDrive);
    characterOn = params.characterOn;
    glue.setCharacterOn (params.characterOn);

    limiter.setParams (params.limiterOn, params.limitDriveDb);
    outputGain.setTargetDb (params.outputGainDb);
}

void VantorChain::reset() noexcept
{
    inputGain.reset();
    lowTone.reset();
    midTone.reset();
    highTone.reset();

    glue.reset();
    drive.snap (characterDrive);
    saturator.reset();
    postTone.reset();
    applyCharacterCurves (characterDrive, saturator, postTone);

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
    if (view.numSamples < 1 || view.numChannels < 1)
        return;

    inMeter.measure (view, meters.inPeak, meters.inRms);

    inputGain.process (view);
    lowTone.process (view);
    midTone.process (view);
    highTone.process (view);

    processCharacterStage (view, characterOn, drive, appliedDrive, saturator, glue, postTone);

    limiter.process (view);
    outputGain.process (view);

    outMeter.measure (view, meters.outPeak, meters.outRms);
    bandAnalyzer.analyse (view, meters.bands);

    const int32_t n = view.numSamples;
    limGrMeter.update (limiter.getBlockGrDb(), n, meters.limGr);
    const float characterGr = glue.getGrTotal();
    chrGrMeter.update (characterGr, n, meters.chrGr);
    // The bands follow the unsmoothed reduction in fixed ratios, without ballistics.
    constexpr auto relaxed = std::memory_order_relaxed;
    meters.bandGr[0].store (0.3f * characterGr, relaxed);
    meters.bandGr[1].store (characterGr, relaxed);
    meters.bandGr[2].store (0.4f * characterGr, relaxed);

    meters.active.store (activity.update (inMeter.largestBlockPeak (view.numChannels), n), relaxed);
}
} // namespace vantor
