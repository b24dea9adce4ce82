#pragma once

#include "learn/Analysis.h"
#include "learn/AnalysisFrame.h"

#include <array>
#include <cstdint>
#include <vector>

namespace vantor::learn
{
// Level of a linear value in dB re full scale; at or below 1e-9 (and for NaN) it is -180.
float levelDb (float linear) noexcept;

// Index of the value at fraction p of a list of count values once sorted ascending:
// lroundf((count - 1) * p) in single precision, limited to 0 ... count - 1.
int32_t percentileIndex (int32_t count, float p) noexcept;

// The kept analysis frames of a learn pass, a ring of about the last 45 s, and their analysis.
//
// Threads: message thread (push, clear, analyse) and the preparing thread (prepare), which the
// learn engine keeps apart with its history lock; the audio thread never touches it.
class History
{
public:
    // Sizes the ring for frames of frameSeconds: max(16, lround(45 / frameSeconds)) slots, every
    // slot a default frame, and empties it. scratch keeps any larger allocation it already has.
    void prepare (double frameSecondsToUse);

    // Stores a frame, overwriting the oldest once the ring is full, and counts its time.
    // Ignored before the ring has been sized.
    void push (const AnalysisFrame& frame) noexcept;

    // Forgets the held frames and the kept time; storage, capacity and reference stay.
    void clear() noexcept;

    // Condenses the held frames. Uses scratch as working storage but changes nothing else.
    Analysis analyse() const;

    // The k-th held frame, k = 0 the oldest; 0 <= k < count.
    const AnalysisFrame& heldFrame (int32_t k) const noexcept;

    std::vector<AnalysisFrame> frames;             // the ring's storage, capacity slots
    mutable std::vector<float> scratch;            // analyse's percentile lists; room for capacity values
    std::array<float, kNumBands> pinkReference {}; // pink noise's band levels, dB, bands 2 and 3 averaging 0
    int32_t capacity = 0;
    int32_t count = 0; // frames held, 0 ... capacity
    int32_t head = 0;  // slot the next push writes
    double frameSeconds = 0.05;
    double seconds = 0.0; // kept time since the last clear, overwritten frames included
};
} // namespace vantor::learn
