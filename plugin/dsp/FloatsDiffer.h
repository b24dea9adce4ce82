#pragma once

#include <cmath>

namespace vantor
{
// True when a != b under IEEE rules (so a NaN on either side counts as a difference), without
// tripping -Wfloat-equal where an exact comparison is the intent.
inline bool floatsDiffer (float a, float b) noexcept { return std::islessgreater (a, b) || std::isunordered (a, b); }
} // namespace vantor
