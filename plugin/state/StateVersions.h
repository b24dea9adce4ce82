#pragma once

#include <cstdint>

namespace vantor::param
{
// The saved state's format: what the writer stamps as "vantorStateVersion", and the newest the
// reader takes (older ones are migrated).
inline constexpr int32_t kStateVersion = 5;

// The LEARN element's own format ("learnVersion"): what the writer stamps, and the newest the
// reader takes.
inline constexpr int32_t kLearnVersion = 2;
} // namespace vantor::param
