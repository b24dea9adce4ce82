#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

    // push() over a block, sample for sample the same; out may be in. Runs wrap neither index;
    // a run whose read lies behind its write is at most `delay` long, so it reads nothing the run
    // itself writes.
    void process (const float* in, float* out, int32_t n) noexcept
    {
        if (delay == 0)
        {
            for (int32_t i = 0; i < n; ++i)
                out[i] = push (in[i]);
            return;
        }

        float* const ring = buffer.data();
        for (int32_t i = 0; i < n;)
        {
            int32_t readIndex = writeIndex - delay;
            if (readIndex < 0)
                readIndex += size;
            const int32_t limit = readIndex < writeIndex ? delay : n;
            const int32_t run = std::min ({ n - i, size - writeIndex, size - readIndex, limit });
            copyRun (in + i, out + i, ring + readIndex, ring + writeIndex, run);
            writeIndex = writeIndex + run == size ? 0 : writeIndex + run;
            i += run;
        }
    }

    int32_t getDelay() const noexcept { return delay; }
    int32_t getSize() const noexcept { return size; }
    int32_t getWriteIndex() const noexcept { return writeIndex; }
    const std::vector<float>& getBuffer() const noexcept { return buffer; }

private:
    // Inline, in place of three library copies per run: a block of a few dozen samples spent more
    // on the calls than on the copying. Each step loads before it stores, in order: a slot the
    // run both reads and writes lies ahead of the write by size - delay, so it is read at an
    // earlier step (or earlier in the same step) than it is overwritten.
    static void copyRun (const float* in, float* out, const float* read, float* write, int32_t run) noexcept
    {
        int32_t j = 0;
#if defined(__SSE2__)
        for (; j + 4 <= run; j += 4)
        {
            const __m128 incoming = _mm_loadu_ps (in + j);
            _mm_storeu_ps (out + j, _mm_loadu_ps (read + j));
            _mm_storeu_ps (write + j, incoming);
        }
#endif
        for (; j < run; ++j)
        {
            const float incoming = in[j];
            out[j] = read[j];
            write[j] = incoming;
        }
    }

    std::vector<float> buffer = std::vector<float> (1, 0.0f);
    int32_t delay = 0;
    int32_t size = 1;
    int32_t writeIndex = 0;
};
} // namespace vantor
