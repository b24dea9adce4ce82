#pragma once

#include "dsp/AudioView.h"
#include "dsp/BandAnalyzer.h"
#include "dsp/DelayLine.h"
#include "dsp/LevelMeter.h"
#include "dsp/MeterBlock.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace vantor
{
// The host's bypass: the incoming signal delayed by the plug-in's latency, a linear crossfade
// over 30 ms between the chain's output and that dry signal, and the meters of the fully
// bypassed path.
//
// Audio thread for capture() and process(); prepare() runs in the host's prepare call while no
// block runs. `bypassed` and `dryMeters` are also read by the editor on the message thread.
class BypassCrossfade
{
public:
    static constexpr double kFadeMs = 30.0;

    // Sizes both delay lines for latency samples and the scratch for maxBlock (at least 1),
    // takes over the host's bypass state without a fade and clears the bypassed path's meters.
    // Allocates.
    void prepare (double sampleRate, int32_t latency, int32_t maxBlock, bool bypassOn);

    // The input of the block's first two channels into the delay lines; the delayed samples wait
    // in the scratch for process(). A block longer than the scratch grows it: the one allocation
    // the audio thread may make.
    void capture (ConstAudioView view);

    // Moves the fade one step per sample towards the dry signal when bypassOn, back otherwise,
    // and mixes; fully bypassed, the output is the delayed dry signal alone. Then fills the
    // bypassed path's meters (inputs and activity from chainMeters) and publishes `bypassed`.
    void process (AudioView view, bool bypassOn, const MeterBlock& chainMeters) noexcept;

    DelayLine bypassDelay[2];
    std::vector<float> dryScratch[2];
    float bypassFade = 0.0f; // 0 = processed signal only, 1 = delayed dry signal only
    float bypassFadeStep = 0.001f;

    // Written by the audio thread at the end of each block, read by the editor to choose
    // dryMeters. Relaxed on both sides: it selects which meter block to show and orders no
    // other memory; a reading one block old is harmless.
    std::atomic<bool> bypassed { false };

    LevelMeter dryLevelMeter;
    BandAnalyzer dryBandAnalyzer;
    MeterBlock dryMeters;

private:
    void crossfade (AudioView view, bool bypassOn) noexcept;
    void fillMeters (ConstAudioView view, const MeterBlock& chainMeters) noexcept;
};
} // namespace vantor
