/*
 * Checks how the plug-in presents itself to a host, first through the description PluginHost gives
 * and then through the answers of a loaded instance.
 */
#include "PluginHost.h"

namespace
{
using vantor::test::HostedPluginTest;
using vantor::test::PluginHost;

TEST (PluginIdentity, TheBundleHoldsOneMasteringEffectByOlvenna)
{
    const auto d = PluginHost::describe();
    EXPECT_EQ (d.name, "Olvenna Orrix");
    EXPECT_EQ (d.descriptiveName, "Olvenna Orrix");
    EXPECT_EQ (d.manufacturerName, "Olvenna");
    EXPECT_EQ (d.version, "1.4.0");
    EXPECT_EQ (d.category, "Fx|Mastering");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_TRUE (PluginHost::bundle().getFileName() == "Olvenna Orrix.vst3");
}

class HostedIdentity : public HostedPluginTest
{
};

TEST_F (HostedIdentity, TheProcessorReportsWhatAHostAsksOfAnEffect)
{
    auto& p = plugin();
    EXPECT_EQ (p.getName(), "Olvenna Orrix");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 0.0);
    // A host delays its other tracks by this figure, so a change here shifts the timing in
    // existing sessions.
    EXPECT_EQ (p.getLatencySamples(), 230);
    EXPECT_NE (p.getBypassParameter(), nullptr);
}

TEST_F (HostedIdentity, ItHasOneProgramAndIgnoresProgramChanges)
{
    auto& p = plugin();
    EXPECT_LE (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    // With at most one program, index 3 is out of range, and the current index must stay at 0.
    p.setCurrentProgram (3);
    EXPECT_EQ (p.getCurrentProgram(), 0);
}
} // namespace
