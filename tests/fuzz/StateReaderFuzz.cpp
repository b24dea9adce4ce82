// Any bytes as a saved state: the reader must not crash or trip a sanitizer, and whatever it hands
// to the parameter state must leave every parameter finite and in its range. What it accepts, the
// writer must write back in a form it accepts again.
#include "ParameterSpecs.h"
#include "state/LearnElement.h"
#include "state/StateBlock.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace
{
struct Range
{
    float min;
    float max;
    float def;
};

// Layout order, as the parameter state holds them.
constexpr Range kRanges[vantor::param::kNumParams] {
    { -24.0f, 24.0f, 0.0f },  { -6.0f, 6.0f, 0.0f }, { -6.0f, 6.0f, 0.0f }, { -6.0f, 6.0f, 0.0f },
    { 0.0f, 200.0f, 100.0f }, { 0.0f, 1.0f, 1.0f },  { 0.0f, 1.0f, 1.0f },  { 0.0f, 12.0f, 5.0f },
    { -24.0f, 12.0f, 0.0f },  { 0.0f, 1.0f, 0.0f },
};

void require (bool condition)
{
    if (! condition)
        std::abort();
}

// What the framework's parameter state does with a tree: every root child whose id names a
// parameter sets it, in order, from its "value" or the default; the range then clamps (NaN passes).
void checkParameters (const juce::ValueTree& state)
{
    for (int i = 0; i < vantor::param::kNumParams; ++i)
    {
        float value = kRanges[i].def;
        for (const auto& child : state)
            if (child.getProperty ("id").toString() == vantor::param::kParamIds[i])
                value = static_cast<float> (child.getProperty ("value", kRanges[i].def));

        require (std::isfinite (value));
        const float clamped =
            value < kRanges[i].min ? kRanges[i].min : (value > kRanges[i].max ? kRanges[i].max : value);
        require (clamped >= kRanges[i].min && clamped <= kRanges[i].max);
    }
}

void checkLearn (const vantor::param::SavedLearn& learn)
{
    require (learn.state == 0 || learn.state == 3);
    require (std::isfinite (learn.confidence));
    if (learn.hasRevert)
        for (size_t k = 0; k < vantor::learn::Targets::kSize; ++k)
        {
            const auto& spec = vantor::learn::specOf (k);
            require (learn.revert[k] >= spec.min && learn.revert[k] <= spec.max);
        }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;

    const auto state = vantor::param::readStateBlock (data, static_cast<int> (size));
    if (! state.isValid())
        return 0;
    checkParameters (state);

    vantor::param::SavedLearn learn;
    if (vantor::param::readLearn (state, learn))
        checkLearn (learn);

    juce::MemoryBlock again;
    vantor::param::writeStateBlock (state.createCopy(), learn, again);
    require (vantor::param::readStateBlock (again.getData(), static_cast<int> (again.getSize())).isValid());
    return 0;
}
