#pragma once

#include <atomic>

namespace vantor
{
// The meter readings the audio thread publishes once per block. The chain owns one and the
// processor a second one for the fully bypassed path.
//
// Threads: written only by the audio thread (per block) and by the prepare call (reset), never
// at the same time; read by the message thread (editor payload) and, for the chain's block, by
// the audio thread itself at the start of the next block (learn feed).
//
// Memory order: the per-block stores are relaxed. Every field is an independent reading that is
// loaded whole, and no reader infers anything about one field from another (the editor accepts
// values from two consecutive blocks in one payload), so no field needs to publish another.
// reset() uses sequentially consistent stores in a fixed order so that a reader that sees a
// later field cleared also sees every earlier one cleared.
struct MeterBlock
{
    static_assert (std::atomic<float>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
                   "meter values must never take a lock on the audio thread");

    std::atomic<float> inPeak[2] { 0.0f, 0.0f };       // held input peak, left and right (linear)
    std::atomic<float> inRms[2] { 0.0f, 0.0f };        // input RMS, left and right (linear)
    std::atomic<float> outPeak[2] { 0.0f, 0.0f };      // held output peak, left and right (linear)
    std::atomic<float> outRms[2] { 0.0f, 0.0f };       // output RMS, left and right (linear)
    std::atomic<float> limGr { 0.0f };                 // limiter gain reduction after its ballistics, dB
    std::atomic<float> chrGr { 0.0f };                 // character gain reduction after its ballistics, dB
    std::atomic<float> bandGr[3] { 0.0f, 0.0f, 0.0f }; // unsmoothed character reduction x 0.3, 1, 0.4
    std::atomic<float> bands[3] { 0.0f, 0.0f, 0.0f };  // low, mid, high band levels (linear)
    std::atomic<bool> active { false };                // input above -70 dBFS within the last 0.25 s

    // Prepare-call only: clears every value, channel by channel, then the reductions, then band
    // by band, and the activity flag last.
    void reset() noexcept
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            inPeak[ch].store (0.0f, std::memory_order_seq_cst);
            inRms[ch].store (0.0f, std::memory_order_seq_cst);
            outPeak[ch].store (0.0f, std::memory_order_seq_cst);
            outRms[ch].store (0.0f, std::memory_order_seq_cst);
        }
        limGr.store (0.0f, std::memory_order_seq_cst);
        chrGr.store (0.0f, std::memory_order_seq_cst);
        for (int b = 0; b < 3; ++b)
        {
            bandGr[b].store (0.0f, std::memory_order_seq_cst);
            bands[b].store (0.0f, std::memory_order_seq_cst);
        }
        active.store (false, std::memory_order_seq_cst);
    }
};
} // namespace vantor
