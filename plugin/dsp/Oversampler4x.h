#pragma once

#include "dsp/WideLanes.h"

#include <cstdint>
#include <vector>

namespace vantor
{
// Linear-phase half-band FIR (Kaiser window) that interpolates by zero-stuffing and decimates
// by keeping every other filtered sample. The up and down paths keep separate histories, so
// one stage can run both in the same block. Delay: (taps - 1) / 2 samples of the higher rate
// each way.
//
// Only the products that can matter are formed. The stuffed zeros of the interpolator's stream
// are skipped outright: each of them contributes an exact +-0, which never changes a float sum
// that starts at +0. The taps at even distance from the centre, which the design leaves at about
// 1e-18 instead of exact zeros, are skipped too: together they weigh under 2e-16 of the input,
// so an output moves by at most that much plus the rounding of the last bit where a partial sum
// is that small. The remaining taps keep their order, and consecutive outputs are computed side
// by side, each with its own serial sum, which lets the compiler use vector lanes without
// reordering.
//
// Owned by one stage: audio thread while processing, the prepare call for prepare and reset.
struct Halfband2x
{
    static constexpr int32_t kMaxHalf = 15; // the longest design: 31 taps

    int32_t taps = 0;     // filter length, odd
    int32_t half = 0;     // (taps - 1) / 2: past inputs each path keeps
    std::vector<float> h; // the taps coefficients, summing to 1

    // Each line holds `half` past inputs followed by room for the next call's inputs. The
    // decimator keeps its even and odd inputs apart so that every tap reads contiguous samples.
    std::vector<float> upLine;
    std::vector<float> downEven;
    std::vector<float> downOdd;

    // The taps each path sums, in tap order: the interpolator's even and odd outputs and the
    // decimator's. Filled by prepare.
    struct TapList
    {
        int32_t count = 0;
        float c[2 * kMaxHalf + 1] {};      // the coefficient
        int32_t odd[2 * kMaxHalf + 1] {};  // decimator only: 1 where its samples are on the odd line
        int32_t from[2 * kMaxHalf + 1] {}; // where its line holds the sample for output 0
    };
    TapList upEven;
    TapList upOdd;
    TapList down;

    // Cleared, the stage runs its baseline kernels even where the processor has wider lanes, so
    // that tests can hold the two to the same results. The wide kernels never run where the
    // processor lacks them.
    bool allowWideLanes = true;

    // Designs the filter, sizes the lines for calls of up to maxInput input samples and zeroes
    // the histories. Allocates.
    void prepare (int32_t numTaps, double beta, int32_t maxInput);

    // Zeroes both histories; the coefficients stay.
    void reset() noexcept;

    // Reads n samples, writes 2n samples at twice the rate. Nothing when n < 1.
    void upsample (const float* in, float* out, int32_t n) noexcept;

    // Where the interpolator reads its next call's inputs: a caller that writes its n samples
    // here calls upsampleFromLine instead of upsample and saves their copy.
    float* upInput() noexcept { return upLine.data() + half; }

    // upsample for n inputs already written at upInput().
    void upsampleFromLine (float* out, int32_t n) noexcept;

    // Reads 2n samples, writes n samples at half the rate. Nothing when n < 1.
    void downsample (const float* in, float* out, int32_t n) noexcept;

    // downsample in two steps: the 2n inputs into the decimator's lines, then the n outputs.
    void deinterleaveInput (const float* in, int32_t n) noexcept;
    void downsampleFromLines (float* out, int32_t n) noexcept;

    // The n outputs written straight into next's lines as next.deinterleaveInput would (n even),
    // in place of a buffer that next then splits.
    void downsampleFromLines (Halfband2x& next, int32_t n) noexcept;

private:
    // Where each tap finds its sample for output 0, for the lines as they are allocated. Built by
    // prepare; a copy of the stage, whose lines live elsewhere, builds its own on its first call.
    struct Sources
    {
        const float* lines[3] {}; // upLine, downEven and downOdd's storage when built
        const float* upEven[2 * kMaxHalf + 1] {};
        const float* upOdd[2 * kMaxHalf + 1] {};
        const float* down[2 * kMaxHalf + 1] {};
    };
    Sources sources;

    const Sources& tapSources() noexcept;

    bool wideLanes() const noexcept
    {
#if VANTOR_WIDE_LANES
        return allowWideLanes && kHaveAvx;
#else
        return false;
#endif
    }
};

// Two cascaded half-band stages between the base rate and four times it. An up and down trip
// delays the signal by exactly kRoundTripSamples base-rate samples.
//
// Owned by one stage: audio thread for upsample/downsample, the prepare call for prepare and
// reset. n must never exceed the maxBlock of the last prepare.
struct Oversampler4x
{
    static constexpr int32_t kRoundTripSamples = 19;

    Halfband2x stage1;        // 31 taps: base rate <-> 2x
    Halfband2x stage2;        // 17 taps: 2x <-> 4x; the 2x samples pass through its lines
    std::vector<float> buf4x; // 4 x maxBlock samples at 4x; the owner works on the block here

    // Designs both stages and sizes the buffers. Allocates.
    void prepare (int32_t maxBlock);

    // Clears both stages' histories; the buffers keep stale samples that are always
    // overwritten before they are read.
    void reset() noexcept;

    // n base-rate samples into the first 4n samples of buf4x.
    void upsample (const float* in, int32_t n) noexcept;

    // Where upsampleInput reads its n base-rate samples: an owner that builds its signal here
    // saves upsample's copy. Between upsampleInput and the next write of inputs, the owner may
    // keep any other base-rate samples there (up to maxBlock), such as the downsampled result.
    float* input() noexcept { return stage1.upInput(); }
    void upsampleInput (int32_t n) noexcept;

    // The first 4n samples of buf4x back into n base-rate samples of out. Nothing when n < 1.
    void downsample (float* out, int32_t n) noexcept;
};
} // namespace vantor
