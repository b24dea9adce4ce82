#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vantor::tune
{
// Values at drive 0, 0.5, 1, 1.5 and 2 (character 0, 50, 100, 150 and 200 %).
using Curve = std::array<float, 5>;

// The character stage's whole tuning. Constant data shared by every instance of the stage;
// nothing writes it, so any thread may read it.
struct Calibration
{
    const char* name;

    // Glue compressor detector and envelopes
    double detectorHighPassHz;
    double detectorLowPassHz;
    float detectorMidWeight;
    float detectorSideWeight;
    double attackAMs;
    double attackBMs;
    double releaseMs; // shared by envelopes A, B and C
    float weightA;
    double attackCMs;
    float weightC; // envelope B gets 1 - weightA - weightC
    float kneeDb;
    Curve thresholdDbCurve;
    Curve ratioCurve;
    Curve amountCurve;

    // Saturator
    float shaperCubic;
    float shaperSoftness;
    double lowShelfHz;
    float lowShelfDb;
    double lowPassHz;
    float midWidth;
    float sideWidth;
    Curve satInputCurve;

    // Post tone and makeup
    double peakHz;
    float peakQ;
    float peakDbPerTone;
    double shelfHz;
    float shelfDbPerTone;
    Curve toneCurve;
    Curve makeupDbCurve;

    float spare;
};

inline constexpr Calibration kFactoryCalibration {
    "factory",
    300.0,
    3000.0,
    1.0f,
    0.25f,
    40.0,
    1800.0,
    105.0,
    0.35f,
    5.0,
    0.25f,
    33.0f,
    { -18.0f, -22.0f, -25.6f, -27.0f, -29.0f },
    { 1.0f, 1.19f, 1.46f, 1.64f, 1.9f },
    { 0.0f, 0.7f, 1.0f, 1.1f, 1.2f },
    0.89f,
    3.58f,
    70.0,
    3.0f,
    14000.0,
    1.0f,
    0.5f,
    { 0.0f, 0.67f, 1.0f, 1.08f, 1.15f },
    1000.0,
    0.7f,
    1.0f,
    5000.0,
    -1.85f,
    { 0.0f, 0.5f, 1.0f, 1.05f, 1.05f },
    { 0.0f, 1.5f, 2.5f, 3.65f, 4.75f },
    0.7f,
};

// Piecewise-linear value of a five-point curve at drive v; below 0 (and not-a-number, which
// must not reach the index arithmetic) gives the first point, above 2 the last.
inline float interpolateCurve (const Curve& curve, float v) noexcept
{
    const float x = v > 0.0f ? 2.0f * (v < 2.0f ? v : 2.0f) : 0.0f;
    const int32_t truncated = static_cast<int32_t> (x);
    const int32_t i = truncated < 3 ? truncated : 3;
    const float f = x - static_cast<float> (i);
    const auto index = static_cast<std::size_t> (i);
    return curve[index] + f * (curve[index + 1] - curve[index]);
}
} // namespace vantor::tune
