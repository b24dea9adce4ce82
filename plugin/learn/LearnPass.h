#pragma once

#include "learn/LearnEngine.h"
#include "learn/ParameterSink.h"
#include "learn/Targets.h"

#include <cstdint>

namespace vantor::learn
{
// The parameters as one service step reads them.
struct CurrentSettings
{
    Targets values;          // the seven continuous raw values
    bool characterOn = true; // raw switch at least 0.5
    bool limiterOn = true;
};

// The learn assistant's pass: listen, analyse, tone morph, settle, observe, loudness morph, lock;
// and the four commands that start, cancel, revert and reset it. Message thread only: the service
// step and the commands never overlap. It keeps its state in the engine's fields, where the editor
// and the saved state read it, and reaches the host parameters only through the sink.
class LearnPass
{
public:
    LearnPass (LearnEngine& engineToUse, ParameterSink& sinkToUse) noexcept : engine (engineToUse), sink (sinkToUse) {}

    // Every 100 ms.
    void service (const CurrentSettings& now);

    void start();
    void cancel();
    void revert();
    void factory();

    // Listening ends once enough has been heard with enough confidence.
    static bool goesOn (double keptSeconds, float confidence) noexcept
    {
        return (keptSeconds >= 11.0 && confidence >= 0.55f) || (keptSeconds >= 40.0 && confidence >= 0.35f);
    }

    static constexpr double kToneMorphSeconds = 2.5;
    static constexpr double kLoudnessMorphSeconds = 1.2;

private:
    void listen (const CurrentSettings& now, double kept);
    void master (const CurrentSettings& now, double kept);
    void observe (const CurrentSettings& now);
    void lock();

    LearnEngine& engine;
    ParameterSink& sink;
    uint32_t seenPreparations = 0;
};
} // namespace vantor::learn
