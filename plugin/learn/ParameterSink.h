#pragma once

#include "learn/Targets.h"

namespace vantor::learn
{
// The parameters as one learn step reads them.
struct CurrentSettings
{
    Targets values;          // the seven continuous raw values
    bool characterOn = true; // raw switch at least 0.5
    bool limiterOn = true;
};

// How the learn assistant reaches the host parameters; the processor implements it on the message thread.
class ParameterSink
{
public:
    // The raw parameter values, each read once.
    virtual CurrentSettings currentSettings() const noexcept = 0;
    // The seven continuous parameters in Targets order, each inside its own change gesture.
    virtual void applyTargets (const Targets& targets) = 0;
    // All ten parameters to their defaults in layout order, each inside its own change gesture.
    virtual void resetParametersToDefaults() = 0;
    // The parameters the editor shows are to be sent again (the change stamp moves).
    virtual void restateParameters() = 0;

protected:
    ~ParameterSink() = default;
};
} // namespace vantor::learn
