#include "dsp/Oversampler4x.h"

#include <cmath>
#include <cstddef>
#include <numbers>

namespace vantor
{
namespace
{
// Modified Bessel function of the first kind, order 0, by its power series.
double besselI0(double x) noexcept
{
    const double q = x * x / 4.0;
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k <= 49; ++k)
    {
        const double kd = static_cast<double>(k);
        term = term * q / (kd * kd);
        sum += term;
        if (term < sum * 1e-12)
            break;
    }
    return sum;
}

// y = sum over k of h[k] * history[(newest - k) mod N], accumulated in float in tap order; the
// two loops walk the ring without a modulo per tap.
float ringConvolve(const float* h, const float* history, int32_t taps, int32_t newest) noexcept
{
    float y = 0.0f;
    int32_t k = 0;
    for (int32_t idx = newest; idx >= 0; --idx, ++k)
        y += h[k] * history[idx];
    for (int32_t idx = taps - 1; k < taps; --idx, ++k)
        y += h[k] * history[idx];
    return y;
}

int32_t nextPos(int32_t pos, int32_t taps) noexcept
{
    return pos + 1 == taps ? 0 : pos + 1;
}
} // namespace

void Halfband2x::prepare(int32_t numTaps, double beta)
{
    taps = numTaps;
    const auto size = static_cast<std::size_t>(numTaps);
    h.assign(size, 0.0f);

    const int32_t centre = (numTaps - 1) / 2;
    const double m = static_cast<double>(centre);
    const double i0Beta = besselI0(beta);
    double sum = 0.0;
    for (std::size_t i = 0; i < size; ++i)
    {
        const int32_t d = static_cast<int32_t>(i) - centre;
        const double dd = static_cast<double>(d);
        const double ideal = d == 0 ? 0.5 : std::sin(dd * std::numbers::pi / 2.0) / (dd * std::numbers::pi);
        const double r = dd / m;
        const double window = std::fabs(r) > 1.0 ? 0.0 : besselI0(beta * std::sqrt(1.0 - r * r)) / i0Beta;
        h[i] = static_cast<float>(ideal * window);
        sum += static_cast<double>(h[i]);
    }
    // Unit gain at DC for the decimator. The taps at even distance from the centre stay as the
    // rounding-level values the design gives.
    for (auto& tap : h)
        tap = static_cast<float>(static_cast<double>(tap) / sum);

    upHistory.assign(size, 0.0f);
    downHistory.assign(size, 0.0f);
    upPos = 0;
    downPos = 0;
}

void Halfband2x::reset() noexcept
{
    for (auto& s : upHistory)
        s = 0.0f;
    for (auto& s : downHistory)
        s = 0.0f;
    upPos = 0;
    downPos = 0;
}

void Halfband2x::upsample(const float* in, float* out, int32_t n) noexcept
{
    const float* coef = h.data();
    float* hist = upHistory.data();
    for (int32_t i = 0; i < n; ++i)
    {
        hist[upPos] = in[i];
        const float y0 = ringConvolve(coef, hist, taps, upPos);
        out[2 * i] = y0 + y0; // x2 restores unit gain after zero-stuffing
        upPos = nextPos(upPos, taps);

        hist[upPos] = 0.0f;
        const float y1 = ringConvolve(coef, hist, taps, upPos);
        out[2 * i + 1] = y1 + y1;
        upPos = nextPos(upPos, taps);
    }
}

void Halfband2x::downsample(const float* in, float* out, int32_t n) noexcept
{
    const float* coef = h.data();
    float* hist = downHistory.data();
    for (int32_t j = 0; j < n; ++j)
    {
        // Output j is the filtered value at input 2j; the odd input enters only afterwards.
        hist[downPos] = in[2 * j];
        out[j] = ringConvolve(coef, hist, taps, downPos);
        downPos = nextPos(downPos, taps);
        hist[downPos] = in[2 * j + 1];
        downPos = nextPos(downPos, taps);
    }
}

void Oversampler4x::prepare(int32_t maxBlock)
{
    stage1.prepare(31, 8.0);
    stage2.prepare(17, 8.0);
    const auto block = static_cast<std::size_t>(maxBlock > 0 ? maxBlock : 0);
    buf2x.assign(2 * block, 0.0f);
    buf4x.assign(4 * block, 0.0f);
    buf2x.shrink_to_fit();
    buf4x.shrink_to_fit();
}

void Oversampler4x::reset() noexcept
{
    stage1.reset();
    stage2.reset();
}

void Oversampler4x::upsample(const float* in, int32_t n) noexcept
{
    if (n < 1)
        return;
    stage1.upsample(in, buf2x.data(), n);
    stage2.upsample(buf2x.data(), buf4x.data(), 2 * n);
}

void Oversampler4x::downsample(float* out, int32_t n) noexcept
{
    if (n < 1)
        return;
    stage2.downsample(buf4x.data(), buf2x.data(), 2 * n);
    stage1.downsample(buf2x.data(), out, n);
}
} // namespace vantor
