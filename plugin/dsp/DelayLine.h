#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantor
{
// A ring that returns each sample a fixed number of samples after it was written. The ring may
// hold more slots than the delay needs; it is read `delay` samples behind the write position.
//
// Owned by one stage and touched only by its thread (audio thread while processing, the prepare
// call for prepare and reset). Allocates only in prepare.
class DelayLine
{
public:
    // slots >= delaySamples + 1; both at least 1. Zeroed, writing from slot 0.
    void prepare (int32_t delaySamples, int32_t slots)
    {
        delay = std::max (delaySamples, int32_t { 0 });
        size = std::max (slots, delay + 1);
        buffer.assign (static_cast<std::size_t> (size), 0.0f);
        writeIndex = 0;
    }

    void reset() noexcept
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        writeIndex = 0;
    }

    // Writes x and returns the sample written `delay` samples earlier.
    float push (float x) noexcept
    {
        buffer[static_cast<std::size_t> (writeIndex)] = x;
        int32_t readIndex = writeIndex - delay;
        if (readIndex < 0)
            readIndex += size;
        writeIndex = writeIndex + 1 == size ? 0 : writeIndex + 1;
        return buffer[static_cast<std::size_t> (readIndex)];
    }

    // push() over a block, sample for sample the same; out may be in. Copied in runs that wrap
    // neither index and read nothing the run itself writes (at most `delay` samples long).
    void process (const float* in, float* out, int32_t n) noexcept
    {
        if (delay == 0)
        {
            for (int32_t i = 0; i < n; ++i)
                out[i] = push (in[i]);
            return;
        }

        constexpr int32_t kRun = 64;
        float incoming[kRun];
        float* const ring = buffer.data();
        for (int32_t i = 0; i < n;)
        {
            int32_t readIndex = writeIndex - delay;
            if (readIndex < 0)
                readIndex += size;
            const int32_t run = std::min ({ n - i, size - writeIndex, size - readIndex, delay, kRun });
            // The input is kept aside first: out may be in, and the reads come before the writes.
            std::copy (in + i, in + i + run, incoming);
            std::copy (ring + readIndex, ring + readIndex + run, out + i);
            std::copy (incoming, incoming + run, ring + writeIndex);
            writeIndex = writeIndex + run == size ? 0 : writeIndex + run;
            i += run;
        }
    }

    int32_t getDelay() const noexcept { return delay; }
    int32_t getSize() const noexcept { return size; }
    int32_t getWriteIndex() const noexcept { return writeIndex; }
    const std::vector<float>& getBuffer() const noexcept { return buffer; }

private:
    std::vector<float> buffer = std::vector<float> (1, 0.0f);
    int32_t delay = 0;
    int32_t size = 1;
    int32_t writeIndex = 0;
};
} // namespace vantor
