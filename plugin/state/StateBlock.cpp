#include "state/StateBlock.h"

#include "ParameterSpecs.h"
#include "ProductInfo.h"
#include "state/LearnElement.h"
#include "state/PlainXml.h"
#include "state/StateMigration.h"
#include "state/StateVersions.h"

#include <algorithm>
#include <cmath>

namespace vantor::param
{
namespace
{
constexpr juce::uint32 kMagic = 0x21324356; // "VC2!" in little-endian order
constexpr int kHeadBytes = 8;

bool namesParameter (const juce::var& id)
{
    for (const auto* name : kParamIds)
        if (id.toString() == name)
            return true;
    return false;
}

// The parameter state takes the value of every root child whose id names a parameter, whatever its
// type: a value that is not finite as the float the parameter stores is treated as absent. An
// element may repeat an attribute, and removing the first "value" uncovers the next.
void dropNonFiniteValues (juce::ValueTree& state)
{
    for (auto child : state)
        if (namesParameter (child.getProperty ("id")))
            while (child.hasProperty ("value") && ! std::isfinite (static_cast<float> (child.getProperty ("value"))))
                child.removeProperty ("value", nullptr);
}
} // namespace

void writeStateBlock (juce::ValueTree stateCopy, const SavedLearn& learn, juce::MemoryBlock& block)
{
    stateCopy.setProperty ("vantorStateVersion", kStateVersion, nullptr);
    stateCopy.setProperty ("vantorPluginVersion", product::kVersion, nullptr);
    writeLearn (stateCopy, learn);

    block.reset();
    {
        juce::MemoryOutputStream out (block, false);
        out.writeInt (static_cast<int> (kMagic));
        out.writeInt (0);
        if (auto xml = stateCopy.createXml())
            xml->writeTo (out, juce::XmlElement::TextFormat().singleLine());
        out.writeByte (0);
    }
    // The text's length, between the magic and the text: everything but the head and the zero byte.
    const auto length = juce::ByteOrder::swapIfBigEndian (static_cast<juce::uint32> (block.getSize() - kHeadBytes - 1));
    block.copyFrom (&length, 4, sizeof (length));
}

juce::ValueTree readStateBlock (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= kHeadBytes || juce::ByteOrder::littleEndianInt (data) != kMagic)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    const auto statedLength = static_cast<int> (juce::ByteOrder::littleEndianInt (bytes + 4));
    if (statedLength <= 0)
        return {};
    const char* text = bytes + kHeadBytes;
    // The text ends at its zero byte when the stated length runs past it, as the framework reads it.
    const auto available = static_cast<size_t> (juce::jmin (sizeInBytes - kHeadBytes, statedLength));
    const int length = static_cast<int> (std::find (text, text + available, '\0') - text);

    // Text that is not UTF-8 is not XML; text that is not plain XML is not ours, and the framework's
    // parser is not safe on it (see PlainXml.h).
    if (! isWellFormedUtf8 (text, length) || ! isPlainXml (text, length))
        return {};

    const auto xml = juce::parseXML (juce::String::fromUTF8 (text, length));
    if (xml == nullptr)
        return {};

    auto state = juce::ValueTree::fromXml (*xml);
    if (! migrateState (state, static_cast<int> (state.getProperty ("vantorStateVersion", 0))))
        return {};

    dropNonFiniteValues (state);
    return state;
}
} // namespace vantor::param
