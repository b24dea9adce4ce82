/*
 * Turns the first analysis into new input, tone and character settings, with a logged note for the
 * steps that change something. The input move comes first, because the character rule judges
 * loudness as it will be after that move. Each control gets a raw correction, then vetoes and
 * caps, then confidence scaling and a limit. The result is marked valid only once the final values
 * are known to be finite.
 */
#include "learn/ToneRules.h"

#include "dsp/FloatsDiffer.h"

#include <algorithm>
#include <cmath>

namespace vantor::learn
{
namespace
{
// The ±0.8 dB of balance deviation that no band corrects.
float deadZone (float x) noexcept
{
    // Subtracting the edge keeps the curve continuous: 0.8 gives 0 and 2.0 gives 1.2, with no jump
    // between them.
    if (x > 0.8f)
        return x - 0.8f;
    if (x < -0.8f)
        return x + 0.8f;
    return 0.0f;
}
} // namespace

float softLimit (float x, float kPos, float mPos, float kNeg, float mNeg) noexcept
{
    // Linear up to the knee kPos, then an exponential approach to mPos that leaves the knee with
    // slope 1. With knee 1.5 and maximum 2, an input of 3 gives about 1.98. NaN fails both
    // comparisons and is returned, so the later finiteness check still sees it.
    if (x > kPos)
    {
        const float r = std::max (mPos - kPos, 0.000001f);
        return kPos + r * (1.0f - std::exp (-(x - kPos) / r));
    }
    if (x < -kNeg)
    {
        const float r = std::max (mNeg - kNeg, 0.000001f);
        return -(kNeg + r * (1.0f - std::exp (-(-x - kNeg) / r)));
    }
    return x;
}

ToneSuggestion toneAndCharacterRules (const Analysis& a, const Targets& current, bool characterOn, bool limiterOn,
                                      ReasonLog& log) noexcept
{
    ToneSuggestion out;
    // Cleared before the early return, so a rejected analysis does not leave the notes of an
    // earlier pass behind.
    log.reasonCount = 0;
    if (a.frameCount <= 0 || a.confidence < 0.35f)
        return out;

    // Confidence 0.35 gives 0, 0.575 gives 0.5, and 0.8 or more gives full strength.
    const float s = std::clamp ((a.confidence - 0.35f) / (0.8f - 0.35f), 0.0f, 1.0f);

    // Input: aim the combined peak and level measure at the -9 ... -3 dB window.
    const float m = 0.6f * a.peakP95 + 0.4f * (a.rmsP50 + a.crestP50);
    float w = 0.0f;
    if (m < -9.0f)
    {
        // Covers 80 % of the distance to the window: m = -14 asks for +4 dB.
        w = (-9.0f - m) * 0.8f;
        log.note ("input", "under-driven for DRAVE's window", w);
    }
    else if (m > -3.0f)
    {
        w = (-3.0f - m) * 0.8f;
        log.note ("input", "over-driven for DRAVE's window", w);
    }

    if (floatsDiffer (current.inputGain, 0.0f))
        log.note ("input", "user INPUT already applied", -current.inputGain);
    // w is the whole gain wanted, so the gain already set is taken off: w = 4 with 3 dB applied
    // leaves 1 dB. Inside the window w is 0, and the move undoes the present gain.
    float d = w - current.inputGain;

    // Blocks raises only; a cut still goes through.
    if (d > 0.0f && a.lowDev > 0.8f && a.loudness + current.inputGain > -8.0f)
    {
        log.note ("input", "bass-heavy AND loud: no extra input", -d);
        d = 0.0f;
    }
    d = d * s;

    const float e1 = std::clamp ((a.confidence - 0.55f) / 0.45f, 0.0f, 1.0f);
    float eL = 0.0f;
    float eP = 0.0f;
    // Evidence depends on direction: a raise needs low loudness and low peaks, a cut needs high
    // ones. Each measure grows from 0 to 1 over 9 dB.
    if (d > 0.0f)
    {
        eL = (-14.0f - a.loudnessP90) / 9.0f;
        eP = (-9.0f - a.peakMax) / 9.0f;
    }
    else
    {
        eL = (a.loudnessP90 + 14.0f) / 9.0f;
        eP = (a.peakMax + 3.0f) / 9.0f;
    }
    eL = std::clamp (eL, 0.0f, 1.0f);
    eP = std::clamp (eP, 0.0f, 1.0f);
    // A loudness range up to 14 counts fully, and one of 24 or more cancels the widening.
    const float eR = std::clamp (1.0f - (a.loudnessRange - 14.0f) / 10.0f, 0.0f, 1.0f);
    // The weaker of the two measures decides. At full confidence, with both at 0.5 and a range of
    // 14, the allowance is 9 dB; overall it runs from 6 to 12.
    const float allowance = 6.0f + 6.0f * e1 * std::min (eL, eP) * eR;
    const float b = std::clamp (d, -allowance, allowance);
    if (floatsDiffer (b, d))
        log.note ("input",
                  allowance > 6.01f ? "bounded: strong evidence widened the allowance"
                                    : "bounded to the ordinary safety limit",
                  b - d);

    // Tone: each band corrects its deviation from pink beyond the dead zone.
    float dLow = -0.28f * deadZone (a.lowDev);
    log.note ("low", a.lowDev > 0.0f ? "bass-heavy against pink" : "bass-light against pink", dLow);
    // A deficit this deep would otherwise ask for more than 2 dB of boost.
    if (dLow > 0.0f && a.lowDev < -8.0f)
    {
        log.note ("low", "arrangement has no low end: not inventing one", -dLow);
        dLow = 0.0f;
    }

    float dMid = -0.22f * deadZone (a.midDev);
    log.note ("mid", a.midDev > 0.0f ? "congested low-mid" : "hollow midrange", dMid);

    float dHigh = -0.3f * deadZone (a.highDev);
    log.note ("high", a.highDev > 0.0f ? "brighter than pink" : "darker than pink", dHigh);

    // Harshness can turn a boost into a cut but never leaves a boost: +1.5 dB with harshness 2
    // becomes 0.5 and is then dropped to 0.
    if (a.harshness > 0.0f)
    {
        const float h = -0.5f * a.harshness;
        dHigh = dHigh + h;
        log.note ("high", "presence spike the air band does not follow", h);
        if (dHigh > 0.0f)
        {
            log.note ("high", "never brighten a harsh mix", -dHigh);
            dHigh = 0.0f;
        }
    }
    else if (dHigh > 0.0f && a.onsetRate > 4.0f)
    {
        log.note ("high", "transient-heavy: half the brightening", -0.5f * dHigh);
        dHigh = 0.5f * dHigh;
    }

    // Character: crest factor and loudness, held back by transients and compression already there.
    float c = 0.0f;
    // With the character switch off c stays 0, which later sets the character target to 100.
    if (characterOn)
    {
        const float loud = a.loudness + current.inputGain + b;
        const float cA = std::clamp ((a.crestP50 - 12.0f) * 2.2f, -12.0f, 12.0f);
        log.note ("character", a.crestP50 > 12.0f ? "dynamic material" : "already dense", cA);
        const float cB = std::clamp ((-14.0f - loud) * 1.2f, -10.0f, 10.0f);
        log.note ("character", loud < -14.0f ? "quieter than the reference" : "louder than the reference", cB);
        // A crest of 15 gives 6.6 and a loudness of -18 gives 4.8, together 11.4; an onset rate of
        // 5 then caps that at 8.
        c = cB + cA;

        if (a.onsetRate > 6.0f)
        {
            if (c > 0.0f)
            {
                log.note ("character", "very transient-heavy: keep the punch", -c);
                c = 0.0f;
            }
        }
        else if (c > 8.0f && a.onsetRate > 4.0f)
        {
            log.note ("character", "transient-heavy: limit the increase", 8.0f - c);
            c = 8.0f;
        }
        if (c > 0.0f && a.chrGrP50 > 5.0f)
        {
            log.note ("character", "leveller already working hard", -c);
            c = 0.0f;
        }
        // Pulls c down to -5 even when it was 0 or slightly negative; lower values stay as they
        // are.
        if (limiterOn && a.limGrP90 > 3.5f && c > -5.0f)
        {
            log.note ("character", "limiter already working hard", -5.0f - c);
            c = -5.0f;
        }
        // Comes after the limiter cap, so for loud material the stricter -8 wins.
        if (c > -8.0f && loud > -9.0f)
        {
            log.note ("character", "already-loud material", -8.0f - c);
            c = -8.0f;
        }
    }

    if (a.highDev > 0.8f && a.onsetRate > 4.0f && c > 0.0f)
    {
        log.note ("character", "bright AND transient-heavy: hold back", -0.3f * c);
        c = 0.7f * c;
    }

    if (dLow > 0.0f && dHigh > 0.0f)
    {
        log.note ("low/high", "both ends lifted: scale the smile back", -0.3f * (dLow + dHigh));
        dLow = 0.7f * dLow;
        dHigh = 0.7f * dHigh;
    }

    if (s > 0.0f && s < 1.0f)
        log.note ("all", "scaled by confidence", s);
    // The input move is absent here because it was scaled before its allowance was applied.
    dLow *= s;
    dMid *= s;
    dHigh *= s;
    c *= s;

    float dIn = std::clamp (b, -12.0f, 12.0f);
    dLow = softLimit (dLow, 1.5f, 2.0f, 1.5f, 2.0f);
    dMid = softLimit (dMid, 1.25f, 1.5f, 1.25f, 1.5f);
    dHigh = softLimit (dHigh, 1.5f, 2.0f, 1.5f, 2.0f);
    float dChr = softLimit (c, 25.0f, 35.0f, 20.0f, 30.0f);

    // Any NaN that survived the clamps ends the pass before valid is set and before a target is
    // written.
    for (const float v : { dIn, dLow, dMid, dHigh, dChr, std::clamp (a.confidence, 0.0f, 1.0f), current.inputGain })
        if (! std::isfinite (v))
            return out;

    out.valid = true;
    out.dIn = dIn = std::clamp (dIn, -12.0f, 12.0f);
    out.dLow = dLow = std::clamp (dLow, -2.0f, 2.0f);
    out.dMid = dMid = std::clamp (dMid, -1.5f, 1.5f);
    out.dHigh = dHigh = std::clamp (dHigh, -2.0f, 2.0f);
    out.dChr = dChr = std::clamp (dChr, -30.0f, 35.0f);

    // The tone deltas become the tone settings themselves, whatever the bands were set to.
    out.targets.inputGain = std::clamp (current.inputGain + dIn, -24.0f, 24.0f);
    out.targets.low = std::clamp (dLow, -6.0f, 6.0f);
    out.targets.mid = std::clamp (dMid, -6.0f, 6.0f);
    out.targets.high = std::clamp (dHigh, -6.0f, 6.0f);
    // Counted from 100, not from the current setting: dChr = 8 gives 108 whatever character was
    // before.
    out.targets.character = std::clamp (100.0f + dChr, 0.0f, 200.0f);
    // Drive and output are only carried over within their ranges; the loudness rules change them
    // later.
    out.targets.limitDrive = std::clamp (current.limitDrive, 0.0f, 12.0f);
    out.targets.outputGain = std::clamp (current.outputGain, -24.0f, 12.0f);
    return out;
}
} // namespace vantor::learn
