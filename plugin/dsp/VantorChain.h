#pragma once

#include "dsp/AudioView.h"
#include "dsp/BandAnalyzer.h"
#include "dsp/Calibration.h"
#include "dsp/ChainParams.h"
#include "dsp/CharacterStage.h"
#include "dsp/GainStage.h"
#include "dsp/GrMeter.h"
#include "dsp/LevelMeter.h"
#include "dsp/LookaheadLimiter.h"
#include "dsp/MeterBlock.h"
#include "dsp/ToneBands.h"
#include "dsp/ToneStage.h"

namespace vantor
{
// The whole audio path, processed in place: input meter, input gain, three tone bands, the
// character stage, the lookahead limiter, output gain, output meter and band analyser.
//
// prepare() and reset() run in the host's prepare call; setParams() and process() on the audio
// thread. Only `meters` is read by other threads. The caller keeps views to at most two channels
// and at most spec.maxBlock samples.
class VantorChain
{
public:
    VantorChain() noexcept;

    void prepare (const ChainSpec& newSpec);
    void setParams (const ChainParams& params) noexcept;
    void reset() noexcept;
    void process (AudioView view) noexcept;

    // Samples by which the output lags the input: the limiter's lookahead and true-peak round
    // trip plus the character stage's oversampler, whatever the switches say.
    int32_t getLatency() const noexcept { return limiter.getLatency() + CharacterStage::getLatency(); }

    const tune::Calibration* calibration = &tune::kFactoryCalibration;
    ChainSpec spec;

    GainStage inputGain;
    ToneStage lowTone { tune::kLowBand };
    ToneStage midTone { tune::kMidBand };
    ToneStage highTone { tune::kHighBand };

    CharacterStage character;

    LookaheadLimiter limiter;
    GainStage outputGain;

    LevelMeter inMeter;
    LevelMeter outMeter;
    GrMeter limGrMeter;
    GrMeter chrGrMeter;
    BandAnalyzer bandAnalyzer;
    // Written here on the audio thread; read by the editor and by the next block's learn feed.
    MeterBlock meters;
    ActivityDetector activity;
};
} // namespace vantor
