#pragma once

#include <cstdint>

namespace vantor
{
// One tone band's design: type 0 low shelf, 1 peaking, 2 high shelf.
struct ToneSpec
{
    int32_t type = 0;
    double freqHz = 1000.0; // corner or centre frequency
    double q = 0.707;
};

namespace tune
{
// Constant data: any thread may read them.
inline constexpr ToneSpec kLowBand { 0, 180.0, 0.707 };
inline constexpr ToneSpec kMidBand { 1, 640.0, 0.5 };
inline constexpr ToneSpec kHighBand { 2, 10000.0, 0.707 };
} // namespace tune
} // namespace vantor
