#pragma once

#include <array>
#include <cstddef>

// The ten host parameters, described once. Plain data, so the DSP, learn and saved-state code and
// their tests read ranges, defaults and saved names without the framework; Parameters.h turns
// them into host parameters.
namespace vantor::param
{
struct FloatSpec
{
    const char* id;
    const char* name;
    float min;
    float max;
    float def;
    const char* unit;
    int decimals; // 0 selects the general number format
};

struct BoolSpec
{
    const char* id;
    const char* name;
    bool def;
};

// Inline, so the whole program holds one object of each and the tables below may point at them.
inline constexpr FloatSpec kInputGain { "inputGain", "Input", -24.0f, 24.0f, 0.0f, "dB", 1 };
inline constexpr FloatSpec kLow { "low", "Low", -6.0f, 6.0f, 0.0f, "dB", 1 };
inline constexpr FloatSpec kMid { "mid", "Mid", -6.0f, 6.0f, 0.0f, "dB", 1 };
inline constexpr FloatSpec kHigh { "high", "High", -6.0f, 6.0f, 0.0f, "dB", 1 };
inline constexpr FloatSpec kCharacter { "character", "Character", 0.0f, 200.0f, 100.0f, "%", 0 };
inline constexpr BoolSpec kCharacterOn { "characterOn", "Character On", true };
inline constexpr BoolSpec kLimiterOn { "limiterOn", "Limiter On", true };
inline constexpr FloatSpec kLimitDrive { "limitDrive", "Limit", 0.0f, 12.0f, 5.0f, "dB", 1 };
inline constexpr FloatSpec kOutputGain { "outputGain", "Output", -24.0f, 12.0f, 0.0f, "dB", 1 };
inline constexpr BoolSpec kBypass { "bypass", "Bypass", false };

// Host parameter indices, in layout order.
enum ParamIndex : int
{
    kIndexInputGain = 0,
    kIndexLow,
    kIndexMid,
    kIndexHigh,
    kIndexCharacter,
    kIndexCharacterOn,
    kIndexLimiterOn,
    kIndexLimitDrive,
    kIndexOutputGain,
    kIndexBypass,
    kNumParams
};

// Parameter ids in layout order, indexed by ParamIndex.
inline constexpr const char* kParamIds[kNumParams] { kInputGain.id,  kLow.id,         kMid.id,       kHigh.id,
                                                     kCharacter.id,  kCharacterOn.id, kLimiterOn.id, kLimitDrive.id,
                                                     kOutputGain.id, kBypass.id };

// A continuous parameter with the names the saved state knows it by.
struct ContinuousParam
{
    const FloatSpec* spec;
    ParamIndex index;
    const char* revertName;  // LEARN attribute holding the value a revert returns to
    const char* learnedName; // version-4 LEARN attribute holding the learned change
};

// The seven continuous parameters in the order the learn assistant moves and writes them, which
// is also their layout order and the order the page's parameter payload carries them.
inline constexpr std::array<ContinuousParam, 7> kContinuousParams { {
    { &kInputGain, kIndexInputGain, "revInput", "input" },
    { &kLow, kIndexLow, "revLow", "low" },
    { &kMid, kIndexMid, "revMid", "mid" },
    { &kHigh, kIndexHigh, "revHigh", "high" },
    { &kCharacter, kIndexCharacter, "revCharacter", "character" },
    { &kLimitDrive, kIndexLimitDrive, "revLimit", "limit" },
    { &kOutputGain, kIndexOutputGain, "revOutput", "output" },
} };

struct SwitchParam
{
    const BoolSpec* spec;
    ParamIndex index;
};

// The three switches, in layout order, which the page's parameter payload keeps after the seven.
inline constexpr std::array<SwitchParam, 3> kSwitchParams { {
    { &kCharacterOn, kIndexCharacterOn },
    { &kLimiterOn, kIndexLimiterOn },
    { &kBypass, kIndexBypass },
} };

static_assert (kContinuousParams.size() + kSwitchParams.size() == kNumParams);
} // namespace vantor::param
