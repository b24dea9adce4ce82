// The built bundle against the open-source limiters a user would put in its place, each loaded as
// a host loads it (ours through JUCE's VST3 hosting, the others through JUCE's LV2 hosting), fed
// the same material at the same rate and block size. The plug-ins take turns, round after round,
// so that a change in the shared machine's load falls on all of them alike; the summary keeps each
// one's best round.

#include "BenchmarkAudio.h"
#include "HostedBundle.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
using vantor::bench::NoiseLoop;

constexpr double kRate = 48000.0;
constexpr std::array<int, 5> kBlocks { 32, 64, 128, 512, 2048 };
constexpr const char* kLspOversampling = "Half x4(3L)";

struct Peer
{
    const char* key;
    const char* title;
    const char* lv2Uri;        // null for the built bundle
    const char* thresholdUnit; // how the peer's "Threshold" reads: "gain" or "dB"
};

constexpr std::array<Peer, 3> kPeers { {
    { "ours", "built bundle", nullptr, nullptr },
    { "lsp", "LSP Limiter Stereo x4", "http://lsp-plug.in/plugins/lv2/limiter_stereo", "gain" },
    { "x42", "x42 dpl stereo", "http://gareus.org/oss/lv2/dpl#stereo", "dB" },
} };

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName (256) == name)
            return parameter;
    return nullptr;
}

float peakOf (const juce::AudioBuffer<float>& buffer)
{
    float peak = 0.0f;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        peak = std::max (peak, buffer.getMagnitude (c, 0, buffer.getNumSamples()));
    return peak;
}

juce::String decibels (float gain)
{
    return juce::String (juce::Decibels::gainToDecibels (gain, -200.0f), 2) + " dBFS";
}

// The LV2 hosting, with the folders of LV2_PATH searched as well as the usual ones.
class Lv2Host
{
public:
    Lv2Host()
    {
        auto format = std::make_unique<juce::LV2PluginFormat>();
        lv2 = format.get();
        const auto extra = juce::SystemStats::getEnvironmentVariable ("LV2_PATH", {});
        if (extra.isNotEmpty())
            lv2->searchPathsForPlugins (juce::FileSearchPath (extra.replaceCharacter (':', ';')), false);
        formats.addFormat (format.release());
    }

    std::unique_ptr<juce::AudioPluginInstance> load (const juce::String& uri, double rate, int block,
                                                     juce::String& error)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        lv2->findAllTypesForFile (found, uri);
        if (found.isEmpty())
        {
            error = uri + " is not installed (searched /usr/lib/lv2, ~/.lv2, /usr/local/lib/lv2 and LV2_PATH)";
            return nullptr;
        }
        return vantor::bench::prepareStereo (formats.createPluginInstance (*found[0], rate, block, error), rate, block,
                                             error);
    }

private:
    juce::AudioPluginFormatManager formats;
    juce::LV2PluginFormat* lv2 = nullptr;
};

// One plug-in prepared for one block size, with its own copy of the material.
struct Instance
{
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    NoiseLoop noise;
    int block = 0;
    std::string error;

    void process()
    {
        noise.read (buffer.getWritePointer (0), buffer.getWritePointer (1), block);
        plugin->processBlock (buffer, midi);
    }
};

// Sets what the peer needs beyond its defaults and checks, through what the host sees, that the
// instance runs as a host runs it and really limits. An empty result means all is well.
std::string configureAndCheck (const Peer& peer, Instance& instance)
{
    auto& plugin = *instance.plugin;
    juce::String notes;

    if (std::strcmp (peer.key, "lsp") == 0)
    {
        auto* oversampling = findParameter (plugin, "Oversampling");
        if (oversampling == nullptr)
            return "LSP Limiter has no Oversampling parameter";
        // JUCE's LV2 host reports the latency port after each run: the plug-in's latency moves
        // with its oversampling, which shows the setting reached the plug-in, not just the host.
        instance.process();
        const int latencyBefore = plugin.getLatencySamples();
        oversampling->setValue (oversampling->getValueForText (kLspOversampling));
        instance.process();
        const auto text = oversampling->getText (oversampling->getValue(), 256);
        if (text != kLspOversampling)
            return ("LSP Limiter's Oversampling reads \"" + text + "\", not \"" + kLspOversampling + "\"")
                .toStdString();
        if (plugin.getLatencySamples() == latencyBefore)
            return "LSP Limiter's latency did not move when its oversampling was set";
        notes << "Oversampling reads \"" << text << "\" (latency " << latencyBefore << " -> "
              << plugin.getLatencySamples() << "), ";
    }

    if (auto* bypass = plugin.getBypassParameter(); bypass != nullptr && bypass->getValue() >= 0.5f)
        return peer.key + std::string (" is bypassed");

    // Hot material, 18 dB over the benchmark's: a limiter's output stays at or under its threshold.
    constexpr float kHot = 8.0f;
    float peakIn = 0.0f, peakOut = 0.0f;
    for (int64_t done = 0; done < static_cast<int64_t> (kRate / 2); done += instance.block)
    {
        instance.noise.read (instance.buffer.getWritePointer (0), instance.buffer.getWritePointer (1), instance.block);
        instance.buffer.applyGain (kHot);
        peakIn = std::max (peakIn, peakOf (instance.buffer));
        plugin.processBlock (instance.buffer, instance.midi);
        peakOut = std::max (peakOut, peakOf (instance.buffer));
    }
    notes << "hot noise " << decibels (peakIn) << " in, " << decibels (peakOut) << " out";

    if (peer.thresholdUnit != nullptr)
    {
        auto* threshold = findParameter (plugin, "Threshold");
        if (threshold == nullptr)
            return peer.key + std::string (" has no Threshold parameter");
        const auto value = threshold->getText (threshold->getValue(), 256).getFloatValue();
        const auto thresholdGain =
            std::strcmp (peer.thresholdUnit, "dB") == 0 ? juce::Decibels::decibelsToGain (value) : value;
        notes << " (threshold " << decibels (thresholdGain) << ")";
        // Under a hundredth of a dB of headroom for the oversampled peer's reconstruction.
        if (! (peakOut <= thresholdGain * 1.001f) || peakOut < 0.1f * thresholdGain)
            return (peer.key + juce::String (" does not limit: ") + notes).toStdString();
    }

    notes << ", latency " << plugin.getLatencySamples() << " samples, bypass off";
    std::cout << "# " << peer.key << " block " << instance.block << ": " << notes << std::endl;
    return {};
}

// The instances of the block size being measured; those of the previous size are let go.
class Instances
{
public:
    Instance& get (size_t peerIndex, int block)
    {
        if (block != currentBlock)
        {
            clear();
            currentBlock = block;
        }
        auto& slot = instances[peerIndex];
        if (slot == nullptr)
            slot = load (kPeers[peerIndex], block);
        return *slot;
    }

    void clear()
    {
        for (auto& instance : instances)
            if (instance != nullptr && instance->plugin != nullptr)
                instance->plugin->releaseResources();
        instances = {};
    }

private:
    std::unique_ptr<Instance> load (const Peer& peer, int block)
    {
        auto instance = std::make_unique<Instance>();
        instance->block = block;
        instance->buffer.setSize (2, block);
        juce::String error;
        instance->plugin = peer.lv2Uri == nullptr
                               ? vantor::bench::loadBundle (vantor::bench::bundlePath(), kRate, block, error)
                               : lv2.load (peer.lv2Uri, kRate, block, error);
        if (instance->plugin == nullptr)
        {
            instance->error = error.toStdString();
            return instance;
        }
        instance->error = configureAndCheck (peer, *instance);
        // The same second of settling for each, on the material that is timed.
        for (int64_t done = 0; done < static_cast<int64_t> (kRate); done += block)
            instance->process();
        return instance;
    }

    Lv2Host lv2;
    std::array<std::unique_ptr<Instance>, kPeers.size()> instances;
    int currentBlock = 0;
};

Instances* instances = nullptr;

struct RunKey
{
    size_t peer;
    int block;
};
std::map<std::string, RunKey> runKeys;

void measure (benchmark::State& state, size_t peerIndex, int block)
{
    auto& instance = instances->get (peerIndex, block);
    if (! instance.error.empty())
    {
        state.SkipWithError (instance.error.c_str());
        return;
    }
    for (auto _ : state)
    {
        instance.process();
        benchmark::DoNotOptimize (instance.buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    vantor::bench::reportAudioRate (state, block, kRate);
}

// Every block size in turn; within one, the plug-ins take turns for each round.
void registerRuns (int rounds)
{
    for (const int block : kBlocks)
        for (int round = 1; round <= rounds; ++round)
            for (size_t p = 0; p < kPeers.size(); ++p)
            {
                const auto name = "BM_Peers/block:" + std::to_string (block) + "/round:" + std::to_string (round) + "/"
                                  + kPeers[p].key;
                runKeys[name] = { p, block };
                benchmark::RegisterBenchmark (name.c_str(), measure, p, block);
            }
}

struct Best
{
    double realtimeX = 0.0;
    double nsPerBlock = 0.0;
};

// The console's lines as usual, and each plug-in's best round per block size kept for the summary.
class PeerReporter : public benchmark::ConsoleReporter
{
public:
    PeerReporter() : ConsoleReporter (isatty (fileno (stdout)) != 0 ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
        {
            if (run.error_occurred)
                failed = true;
            const auto key = runKeys.find (run.benchmark_name());
            const auto rate = run.counters.find ("realtime_x");
            if (run.error_occurred || run.run_type != Run::RT_Iteration || key == runKeys.end()
                || rate == run.counters.end())
                continue;
            auto& best = bests[key->second.block][key->second.peer];
            if (rate->second.value > best.realtimeX)
                best = { rate->second.value, run.GetAdjustedCPUTime() };
        }
        ConsoleReporter::ReportRuns (runs);
    }

    void printSummary (int rounds) const
    {
        std::printf ("\nAt %.0f Hz, stereo, best of %d rounds (times real time, ns per block):\n", kRate, rounds);
        std::printf ("%6s", "block");
        for (const auto& peer : kPeers)
            std::printf ("  %-26s", peer.title);
        std::printf ("  %9s  %9s\n", "ours/LSP", "ours/x42");
        for (const auto& [block, best] : bests)
        {
            std::printf ("%6d", block);
            for (const auto& b : best)
            {
                if (b.realtimeX > 0.0)
                    std::printf ("  %8.1fx %11.0f ns     ", b.realtimeX, b.nsPerBlock);
                else
                    std::printf ("  %-26s", "-");
            }
            for (size_t p = 1; p < kPeers.size(); ++p)
            {
                if (best[0].realtimeX > 0.0 && best[p].realtimeX > 0.0)
                    std::printf ("  %9.3f", best[0].realtimeX / best[p].realtimeX);
                else
                    std::printf ("  %9s", "-");
            }
            std::printf ("\n");
        }
    }

    bool failed = false;

private:
    std::map<int, std::array<Best, kPeers.size()>> bests;
};

// Takes --rounds=N (3 unless given) out of the arguments before Google Benchmark sees them.
int takeRounds (int& argc, char** argv)
{
    int rounds = 3;
    int kept = 1;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strncmp (argv[i], "--rounds=", 9) == 0)
            rounds = std::max (1, std::atoi (argv[i] + 9));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return rounds;
}
} // namespace

int main (int argc, char** argv)
{
    const int rounds = takeRounds (argc, argv);
    registerRuns (rounds);
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    // The plug-ins expect the message thread to exist, as it does in every host.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    PeerReporter reporter;
    {
        Instances live;
        instances = &live;
        benchmark::RunSpecifiedBenchmarks (&reporter);
        live.clear();
        instances = nullptr;
    }
    reporter.printSummary (rounds);
    benchmark::Shutdown();
    return reporter.failed ? 1 : 0;
}
