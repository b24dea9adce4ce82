#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace vantor::bench
{
// A loop of stereo pink-ish noise at about -12 dBFS RMS. The two channels are independent, so
// mid and side both carry signal, as they do in a mix. The loop length is a multiple of every
// power-of-two block up to 2048, so a block of that kind never straddles the wrap.
class NoiseLoop
{
public:
    static constexpr int32_t kFrames = 1 << 16;

    NoiseLoop()
    {
        std::mt19937 generator { 20240611u };
        std::normal_distribution<float> white { 0.0f, 1.0f };
        for (auto& channel : samples)
        {
            channel.resize (static_cast<size_t> (kFrames));
            // Paul Kellet's economy pink filter: close enough to -3 dB per octave that the tone,
            // band and compressor detectors see a mix-like balance.
            float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
            double sumSquares = 0.0;
            for (auto& x : channel)
            {
                const float w = white (generator);
                b0 = 0.99765f * b0 + w * 0.0990460f;
                b1 = 0.96300f * b1 + w * 0.2965164f;
                b2 = 0.57000f * b2 + w * 1.0526913f;
                x = b0 + b1 + b2 + w * 0.1848f;
                sumSquares += static_cast<double> (x) * static_cast<double> (x);
            }
            const double rms = std::sqrt (sumSquares / static_cast<double> (kFrames));
            const auto scale = static_cast<float> (std::pow (10.0, -12.0 / 20.0) / rms);
            for (auto& x : channel)
                x *= scale;
        }
    }

    // Copies the next numFrames frames of both channels into left and right, wrapping as needed.
    void read (float* left, float* right, int32_t numFrames) noexcept
    {
        float* const out[2] { left, right };
        int32_t done = 0;
        while (done < numFrames)
        {
            const int32_t piece = std::min (numFrames - done, kFrames - position);
            for (size_t c = 0; c < 2; ++c)
                std::copy_n (samples[c].data() + position, piece, out[c] + done);
            done += piece;
            position = (position + piece) % kFrames;
        }
    }

    const float* channel (size_t c) const noexcept { return samples[c].data(); }

private:
    std::array<std::vector<float>, 2> samples;
    int32_t position = 0;
};

// The figure of merit: seconds of stereo audio processed per second of CPU time (the benchmarks
// leave UseRealTime off, so the rate is taken over CPU time). Items are sample frames.
inline void reportAudioRate (benchmark::State& state, int64_t framesPerIteration, double sampleRate)
{
    const int64_t frames = static_cast<int64_t> (state.iterations()) * framesPerIteration;
    state.counters["realtime_x"] =
        benchmark::Counter (static_cast<double> (frames) / sampleRate, benchmark::Counter::kIsRate);
    state.SetItemsProcessed (frames);
}
} // namespace vantor::bench
