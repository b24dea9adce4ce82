#include "PluginHost.h"
#include "ProcessTree.h"

#include <iostream>
#include <unistd.h>

// A host with no display, as a scanner or a render farm runs: it asks for the editor, opens and
// deletes it, processes audio and unloads. Exit code 0 is success; a killed host never gets there.
int main()
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    try
    {
        auto plugin = vantor::test::PluginHost::create (48000.0, 512);
        if (! plugin->hasEditor())
            throw std::runtime_error ("the plug-in says it has no editor");

        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        if (editor == nullptr)
            throw std::runtime_error ("no editor was created");
        if (! vantor::test::descendantsOf (getpid()).empty())
            throw std::runtime_error ("a helper process was started without a display");
        editor.reset();

        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        for (int i = 0; i < 50; ++i)
        {
            for (int c = 0; c < 2; ++c)
                for (int s = 0; s < 512; ++s)
                    block.setSample (c, s, 0.25f * std::sin (0.05f * static_cast<float> (s + 512 * i)));
            plugin->processBlock (block, midi);
        }
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < 512; ++s)
                if (! std::isfinite (block.getSample (c, s)))
                    throw std::runtime_error ("the audio is not finite");

        plugin->releaseResources();
        plugin.reset();
    }
    catch (const std::exception& e)
    {
        std::cerr << "headless host: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
