#include "PluginHost.h"
#include "ProcessTree.h"

#include <unistd.h>

// The editor as a host opens it: in a window of its own on the virtual display.
namespace
{
using vantor::test::PluginHost;

// The number of distinct colours in a region of a screenshot of the whole display.
int coloursOnScreen (juce::Rectangle<int> area)
{
    const auto shot = juce::File::createTempFile (".png");
    juce::ChildProcess import;
    if (! import.start (juce::StringArray { "import", "-window", "root", shot.getFullPathName() }))
        return -1;
    import.waitForProcessToFinish (20000);
    const auto image = juce::ImageFileFormat::loadFrom (shot);
    shot.deleteFile();
    if (! image.isValid())
        return -1;

    std::set<juce::uint32> colours;
    const auto clipped = area.getIntersection (image.getBounds());
    for (int y = clipped.getY(); y < clipped.getBottom(); y += 2)
        for (int x = clipped.getX(); x < clipped.getRight(); x += 2)
            colours.insert (image.getPixelAt (x, y).getARGB());
    return static_cast<int> (colours.size());
}

void pump (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

TEST (HostedEditor, OpensInItsOwnWindowShowsThePageAndLeavesNoHelperRunning)
{
    auto plugin = PluginHost::create (48000.0, 512);
    ASSERT_TRUE (plugin->hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 950);
    EXPECT_EQ (editor->getHeight(), 587);

    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setTopLeftPosition (60, 80);
    editor->setVisible (true);
    pump (200);
    EXPECT_EQ (editor->getWidth(), 950);
    EXPECT_EQ (editor->getHeight(), 587);

    // The view's helper runs as a child of the host while the window is open.
    const auto helpers = vantor::test::descendantsOf (getpid());
    EXPECT_FALSE (helpers.empty());

    // A blank view (no page) is one flat colour; the page from memory is not.
    const auto area = editor->getScreenBounds().reduced (8);
    int colours = 0;
    for (int attempt = 0; attempt < 30 && colours <= 16; ++attempt)
    {
        pump (500);
        colours = coloursOnScreen (area);
    }
    EXPECT_GT (colours, 16) << "the window shows no page";

    editor.reset();
    plugin->releaseResources();
    plugin.reset();

    for (int attempt = 0; attempt < 50; ++attempt)
    {
        bool anyAlive = false;
        for (const auto& helper : helpers)
            anyAlive = anyAlive || vantor::test::isAlive (helper.pid);
        if (! anyAlive)
            break;
        pump (100);
    }
    for (const auto& helper : helpers)
        EXPECT_FALSE (vantor::test::isAlive (helper.pid)) << helper.pid << " " << helper.commandLine;
}
} // namespace
