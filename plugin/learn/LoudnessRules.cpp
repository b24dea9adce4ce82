/*
 * Turns the analysis of the finished master into a limiter drive change and an output trim. The
 * helper picks a raw drive change from gain reduction and unused headroom; limiterAndOutputRules
 * then shaves it for large input moves, derives the trim, scales both by confidence and adds them
 * to the learned values. The notes go to the log that the tone rules restarted, so those rules
 * must run first.
 */
#include "learn/LoudnessRules.h"

#include "learn/ToneRules.h"

#include <algorithm>

namespace vantor::learn
{
namespace
{
// The drive change the limiter's own reduction and the unused headroom call for.
float limiterDriveChange (const Analysis& b, ReasonLog& log) noexcept
{
    // Takes back 90 % of the reduction beyond 3 dB: a limGrP90 of 5 gives -1.8 dB of drive.
    if (b.limGrP90 > 3.0f)
    {
        const float d = -0.9f * (b.limGrP90 - 3.0f);
        log.note ("limit", "the master is living in heavy gain reduction", d);
        return d;
    }
    // Between 1 and 3 dB the limiter is left alone; the headroom is considered only below that.
    if (b.limGrP90 >= 1.0f)
        return 0.0f;

    // Headroom counts up to a -0.1 dB ceiling, so a peak of -2.1 leaves 2 dB. Outside 1 ... 3 dB
    // nothing changes.
    const float h = std::max (-0.1f - b.outPeakMax, 0.0f);
    if (h < 1.0f || h > 3.0f)
        return 0.0f;

    log.note ("limit", "the finished master leaves headroom unused", h);
    float d = h;
    if (h > 0.75f && b.onsetRate > 4.0f)
    {
        log.note ("limit", "transient-heavy: keep the punch", 0.75f - h);
        d = 0.75f;
    }
    // The vetoes log -d, what is left after the cap, so the notes still add up to the returned
    // change: 2 - 1.25 - 0.75 = 0.
    if (b.outCrestP50 < 9.0f)
    {
        log.note ("limit", "the master is already dense", -d);
        return 0.0f;
    }
    if (d > 0.0f && b.outRmsP50 > -9.0f)
    {
        log.note ("limit", "the master is already loud enough", -d);
        return 0.0f;
    }
    if (d > 0.75f && b.chrGrP50 > 5.0f)
    {
        log.note ("limit", "the leveller is already working hard", 0.75f - d);
        d = 0.75f;
    }
    return d;
}
} // namespace

LoudnessSuggestion limiterAndOutputRules (const Analysis& b, bool limiterOn, float inputRaise, const Targets& learned,
                                          ReasonLog& log) noexcept
{
    LoudnessSuggestion out;
    const float x = inputRaise;

    // Without frames both changes stay 0, yet from and targets are still filled from the learned
    // values.
    if (b.frameCount > 0)
    {
        float d = 0.0f;
        if (limiterOn)
        {
            d = limiterDriveChange (b, log);
            // A large input correction leaves less room for more drive.
            if (x - 6.0f > 0.0f && d > 0.0f)
            {
                // For x = 9 and d = 2 this takes off 0.3 dB; the min keeps the drive change from
                // turning negative.
                const float g = std::min ((x - 6.0f) * 0.1f, d);
                d = d - g;
                log.note ("limit", "margin for an unusually large INPUT correction", -g);
            }
        }

        // Only raises count: x = 5 and d = 2 give a trim of -0.74 dB, while cuts never raise the
        // output.
        const float t = 0.1f * std::max (x, 0.0f) + 0.12f * std::max (d, 0.0f);
        const float o = -t;
        log.note ("output", "safety trim for the learned gain", -t);

        // The same ramp as in the tone rules: confidence 0.35 gives 0, 0.575 gives 0.5, 0.8 and
        // above gives 1.
        const float s2 = std::clamp ((std::clamp (b.confidence, 0.0f, 1.0f) - 0.35f) / (0.8f - 0.35f), 0.0f, 1.0f);
        out.dLimit = softLimit (d * s2, 2.0f, 3.0f, 2.0f, 3.0f);
        out.dOutput = std::clamp (o * s2, -1.0f, 1.0f);
    }

    out.from = learned;
    Targets t = learned;
    // A learned drive of 1 can rise but not fall further, and one of 9 can fall but not rise.
    const float l = learned.limitDrive;
    // A learned drive stays within 2 ... 8 dB unless it was already outside.
    t.limitDrive = std::clamp (std::clamp (l + out.dLimit, std::min (l, 2.0f), std::max (l, 8.0f)), 0.0f, 12.0f);
    t.outputGain = std::clamp (learned.outputGain + out.dOutput, -24.0f, 12.0f);
    out.targets = clampTargets (t);
    return out;
}
} // namespace vantor::learn
