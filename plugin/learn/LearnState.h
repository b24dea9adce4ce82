#pragma once

#include <cstdint>

namespace vantor::learn
{
// Where the learn assistant stands, as the page and the saved state number it.
enum LearnState : int32_t
{
    kIdle = 0,
    kListening = 1,
    kMastering = 2,
    kLearned = 3
};
} // namespace vantor::learn
