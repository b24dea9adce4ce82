/*
 * Opens the plug-in's shared library directly, without JUCE's hosting, and reads its factory
 * through the raw VST3 interfaces. SetUp follows the module protocol: load, look up the three
 * exported functions, enter the module, fetch the factory. TearDown runs it backwards. The tests
 * then compare the factory's and classes' details with fixed values, since hosts identify a
 * plug-in by them and saved projects depend on the ids.
 */
#include "PluginHost.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>

#include <cstring>

// What a VST3 host reads from the bundle's factory before it creates anything: the vendor, the
// three classes with their ids and categories, and the second-generation class information.
namespace
{
using namespace Steinberg;

class Vst3Factory : public testing::Test
{
protected:
    void SetUp() override
    {
        const auto binary = vantor::test::PluginHost::bundle().getChildFile ("Contents/x86_64-linux/Olvenna Orrix.so");
        ASSERT_TRUE (library.open (binary.getFullPathName())) << binary.getFullPathName();

        using Entry = bool (*) (void*);
        moduleExit = reinterpret_cast<Entry> (library.getFunction ("ModuleExit"));
        auto moduleEntry = reinterpret_cast<Entry> (library.getFunction ("ModuleEntry"));
        auto getFactory = reinterpret_cast<IPluginFactory* (*) ()> (library.getFunction ("GetPluginFactory"));
        ASSERT_NE (moduleEntry, nullptr);
        ASSERT_NE (moduleExit, nullptr);
        ASSERT_NE (getFactory, nullptr);
        // On Linux the module receives its own library handle here, and this call has to succeed
        // before the factory is requested.
        ASSERT_TRUE (moduleEntry (library.getNativeHandle()));
        // Set only after a successful entry, so that TearDown does not leave a module that was
        // never entered.
        entered = true;
        factory = getFactory();
        ASSERT_NE (factory, nullptr);
    }

    // Runs even when an ASSERT stopped SetUp half way, hence the checks. The order matters: the
    // factory's code lies in the library, so it must be released before the module exits and the
    // library is unloaded.
    void TearDown() override
    {
        if (factory != nullptr)
            factory->release();
        if (entered)
            moduleExit (nullptr);
        library.close();
    }

    // The parameters decay to pointers, but sizeof names the array type itself, so all 16 bytes
    // are compared.
    static bool sameId (const TUID a, const TUID b) { return std::memcmp (a, b, sizeof (TUID)) == 0; }

    juce::DynamicLibrary library;
    bool (*moduleExit) (void*) = nullptr;
    bool entered = false;
    IPluginFactory* factory = nullptr;
};

constexpr uint32 kManufacturer = 0x4F6C766E; // "Olvn"
constexpr uint32 kPlugin = 0x4F727861;       // "Orxa"

TEST_F (Vst3Factory, NamesTheVendorWithTheUnicodeFlag)
{
    PFactoryInfo info;
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "Olvenna");
    EXPECT_STREQ (info.url, "");
    EXPECT_STREQ (info.email, "");
    // 16 is the Unicode flag, 1 << 4. Comparing the whole value means that no other flag may be
    // set.
    EXPECT_EQ (info.flags, 16);
}

TEST_F (Vst3Factory, OffersProcessorControllerAndCompatibilityClassesInOrder)
{
    struct Expected
    {
        const char* category;
        // The second of the four 32-bit words in a class id, and the one part in which the three
        // ids differ.
        uint32 word2;
        const char* subCategories;
    };
    const Expected expected[] {
        { "Audio Module Class", 0x9182FAEB, "Fx|Mastering" },
        { "Component Controller Class", 0x1234ABCD, "Fx|Mastering" },
        { "Plugin Compatibility Class", 0xC0DEF00D, "" },
    };

    // The loop below relies on this count, and the position in the table is the class index.
    ASSERT_EQ (factory->countClasses(), 3);

    IPluginFactory2* factory2 = nullptr;
    // The second interface adds subcategories, vendor and version to the basic class details. A
    // successful query adds a reference, which the release at the end gives back.
    ASSERT_EQ (factory->queryInterface (IPluginFactory2_iid, reinterpret_cast<void**> (&factory2)), kResultOk);

    for (int32 i = 0; i < 3; ++i)
    {
        const auto& e = expected[i];
        SCOPED_TRACE (e.category);
        // The first word is fixed, and the last two are the manufacturer and plug-in codes.
        // Changing either code would change all three ids.
        const TUID id = INLINE_UID (0xABCDEF01, e.word2, kManufacturer, kPlugin);

        PClassInfo2 info;
        ASSERT_EQ (factory2->getClassInfo2 (i, &info), kResultOk);
        EXPECT_TRUE (sameId (info.cid, id));
        EXPECT_STREQ (info.category, e.category);
        EXPECT_STREQ (info.subCategories, e.subCategories);
        EXPECT_STREQ (info.name, "Olvenna Orrix");
        EXPECT_STREQ (info.vendor, "Olvenna");
        EXPECT_STREQ (info.version, "1.4.0");
        EXPECT_STREQ (info.sdkVersion, "VST 3.7.12");
        EXPECT_EQ (info.cardinality, PClassInfo::kManyInstances);
        EXPECT_EQ (info.classFlags, 0u);
    }
    factory2->release();
}
} // namespace
