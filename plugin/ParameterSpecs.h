#pragma once

// The ten host parameters, described once. Plain data, so the DSP and learn code and their tests
// can read ranges and defaults without the framework; Parameters.h turns them into host parameters.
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

// Namespace-scope constexpr objects have internal linkage: each translation unit holds its own copy.
constexpr FloatSpec kInputGain { "inputGain", "Input", -24.0f, 24.0f, 0.0f, "dB", 1 };
constexpr FloatSpec kLow { "low", "Low", -6.0f, 6.0f, 0.0f, "dB", 1 };
constexpr FloatSpec kMid { "mid", "Mid", -6.0f, 6.0f, 0.0f, "dB", 1 };
constexpr FloatSpec kHigh { "high", "High", -6.0f, 6.0f, 0.0f, "dB", 1 };
constexpr FloatSpec kCharacter { "character", "Character", 0.0f, 200.0f, 100.0f, "%", 0 };
constexpr BoolSpec kCharacterOn { "characterOn", "Character On", true };
constexpr BoolSpec kLimiterOn { "limiterOn", "Limiter On", true };
constexpr FloatSpec kLimitDrive { "limitDrive", "Limit", 0.0f, 12.0f, 5.0f, "dB", 1 };
constexpr FloatSpec kOutputGain { "outputGain", "Output", -24.0f, 12.0f, 0.0f, "dB", 1 };
constexpr BoolSpec kBypass { "bypass", "Bypass", false };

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
constexpr const char* kParamIds[kNumParams] { kInputGain.id,  kLow.id,         kMid.id,       kHigh.id,
                                              kCharacter.id,  kCharacterOn.id, kLimiterOn.id, kLimitDrive.id,
                                              kOutputGain.id, kBypass.id };
} // namespace vantor::param
