#pragma once

#include <algorithm>
#include <cstdint>

namespace vantor
{
// Non-owning view of one block; stages process it in place through the channel pointers.
struct AudioView
{
    float** channels = nullptr;
    int32_t numChannels = 0;
    int32_t numSamples = 0;
};

// The same block for code that only reads it (meters, analysis).
struct ConstAudioView
{
    const float* const* channels = nullptr;
    int32_t numChannels = 0;
    int32_t numSamples = 0;

    ConstAudioView() noexcept = default;
    ConstAudioView (const float* const* ch, int32_t numCh, int32_t n) noexcept
        : channels (ch), numChannels (numCh), numSamples (n)
    {
    }
    ConstAudioView (const AudioView& view) noexcept // NOLINT: every writable view can be read
        : channels (view.channels), numChannels (view.numChannels), numSamples (view.numSamples)
    {
    }
};

// Longest piece the oversampled stages work on at once: their four-times buffers then stay in
// the first-level cache however long the host's blocks are. Their output runs sample by sample
// and does not depend on where a block is cut.
inline constexpr int32_t kCachePiece = 256;

// Runs f on consecutive pieces of the view's first two channels, each at most maxPiece samples
// long, so that stages sized for maxPiece never see more. A view of no samples gives no piece.
template <typename Piece>
void forEachPiece (AudioView view, int32_t maxPiece, Piece&& f) noexcept
{
    const int32_t channels = std::min (view.numChannels, int32_t { 2 });
    const int32_t step = std::max (maxPiece, int32_t { 1 });
    for (int32_t start = 0; start < view.numSamples; start += step)
    {
        float* piece[2] = { nullptr, nullptr };
        for (int32_t c = 0; c < channels; ++c)
            piece[c] = view.channels[c] + start;
        f (AudioView { piece, channels, std::min (step, view.numSamples - start) });
    }
}
} // namespace vantor
