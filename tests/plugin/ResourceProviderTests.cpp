/*
 * Follows a page request from its path to the bytes and MIME type sent back, through the generated
 * BinaryData table, the editor's serveResource and the suffix rule of mimeTypeFor. The table is
 * tested first because the request test compares served data with bytes read straight from it.
 * Requests use file names such as main.js, while the table is searched by resource names such as
 * main_js, and the tests keep the two apart. No editor is built: both functions are called without
 * an object.
 */
#include "PluginEditor.h"
#include "editor/ResourceProvider.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <cstring>

// The embedded page files and how the browser view's requests find them.
namespace
{
struct Embedded
{
    // The generated identifier: the dot becomes an underscore and a hyphen is dropped, so
    // shell-orrix.png is listed as shellorrix_png.
    const char* resourceName;
    const char* fileName;
    const char* mimeType;
};

// The table's order is the generator's order, which the provider's lookups rely on.
const Embedded kTable[] {
    { "index_html", "index.html", "text/html" },         { "vantor_css", "vantor.css", "text/css" },
    { "main_js", "main.js", "text/javascript" },         { "bridge_js", "bridge.js", "text/javascript" },
    { "knob_js", "knob.js", "text/javascript" },         { "meters_js", "meters.js", "text/javascript" },
    { "geometry_js", "geometry.js", "text/javascript" }, { "dev_js", "dev.js", "text/javascript" },
    { "shellorrix_png", "shell-orrix.png", "image/png" }
};

// Copies exactly the reported size, without the NUL stored behind it. An unknown name reports size
// 0 and gives an empty vector, so a caller that needs the data has to check for that.
std::vector<std::byte> embeddedBytes (const char* resourceName)
{
    int size = 0;
    const auto* data = BinaryData::getNamedResource (resourceName, size);
    std::vector<std::byte> bytes (static_cast<size_t> (size));
    if (data != nullptr)
        std::memcpy (bytes.data(), data, bytes.size());
    return bytes;
}

TEST (ResourceTable, HoldsTheNinePageFilesInTableOrderEachEndedByAnUncountedNul)
{
    // Asserted, not just expected, because the loop indexes both generated lists up to 8.
    ASSERT_EQ (BinaryData::namedResourceListSize, 9);
    for (int i = 0; i < 9; ++i)
    {
        SCOPED_TRACE (kTable[i].fileName);
        EXPECT_STREQ (BinaryData::namedResourceList[i], kTable[i].resourceName);
        EXPECT_STREQ (BinaryData::originalFilenames[i], kTable[i].fileName);
        EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (kTable[i].resourceName), kTable[i].fileName);

        int size = 0;
        const auto* data = BinaryData::getNamedResource (kTable[i].resourceName, size);
        ASSERT_NE (data, nullptr);
        EXPECT_GT (size, 0);
        // Reads one place past the counted bytes. This is within the array only because a NUL is
        // stored there that size leaves out.
        EXPECT_EQ (data[size], '\0');
    }

    // The PNG is a real one: its signature opens the embedded bytes.
    const auto png = embeddedBytes ("shellorrix_png");
    // The length is asserted first because the comparison reads eight bytes.
    ASSERT_GE (png.size(), 8u);
    EXPECT_EQ (std::memcmp (png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
}

TEST (ResourceTable, FindsResourcesByResourceNameOnlyAndExactly)
{
    for (const char* name : { "index.html", "Index_html", "INDEX_HTML", "shell-orrix.png", "", "index_htm" })
    {
        SCOPED_TRACE (name);
        // Starts at a value other than 0, so the check below shows that a failed lookup itself
        // sets the size to 0.
        int size = 7;
        EXPECT_EQ (BinaryData::getNamedResource (name, size), nullptr);
        EXPECT_EQ (size, 0);
    }
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("index.html"), nullptr);
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("Shellorrix_png"), nullptr);
}

struct Request
{
    const char* path;
    // In rows with null here the MIME type is null too and is not read.
    const char* servedAs; // resource name, or null for no resource
    const char* mimeType;
};

// The rows follow one rule: a single leading slash is dropped, an empty rest means index.html, and
// otherwise the text after the last slash must equal a file name, including case. So
// "/img/shell-orrix.png" gives shell-orrix.png, while "/img/" gives an empty name and no resource.
// Queries, fragments and percent escapes stay part of the name: "/main.js?v=2" looks for
// "main.js?v=2" and finds nothing.
const Request kRequests[] {
    { "", "index_html", "text/html" },
    { "/", "index_html", "text/html" },
    { "index.html", "index_html", "text/html" },
    { "/index.html", "index_html", "text/html" },
    { "/vantor.css", "vantor_css", "text/css" },
    { "/main.js", "main_js", "text/javascript" },
    { "/bridge.js", "bridge_js", "text/javascript" },
    { "/knob.js", "knob_js", "text/javascript" },
    { "/meters.js", "meters_js", "text/javascript" },
    { "/geometry.js", "geometry_js", "text/javascript" },
    { "/dev.js", "dev_js", "text/javascript" },
    { "/img/shell-orrix.png", "shellorrix_png", "image/png" },
    { "/x/y/shell-orrix.png", "shellorrix_png", "image/png" },
    { "shell-orrix.png", "shellorrix_png", "image/png" },
    // Folders are not looked at, so a climbing path still names only an embedded file.
    { "/../index.html", "index_html", "text/html" },
    { "//", nullptr, nullptr }, // one slash stays: an empty file name, not the root
    { "/img/", nullptr, nullptr },
    { "/Index.html", nullptr, nullptr },
    { "/MAIN.JS", nullptr, nullptr },
    { "/main.js?v=2", nullptr, nullptr },
    { "/main.js#top", nullptr, nullptr },
    { "/index.html/", nullptr, nullptr },
    { "/%6Dain.js", nullptr, nullptr },
    { "favicon.ico", nullptr, nullptr },
    { "/favicon.ico", nullptr, nullptr },
    { "/..", nullptr, nullptr },
    { "/img/..", nullptr, nullptr },
    { "/../", nullptr, nullptr },
    { "/index_html", nullptr, nullptr }, // a resource name is not a file name
};

TEST (ResourceProvider, ServesEachRequestFromTheTableByItsLastPathComponent)
{
    for (const auto& request : kRequests)
    {
        SCOPED_TRACE (request.path);
        const auto resource = VantorAudioProcessorEditor::serveResource (request.path);
        if (request.servedAs == nullptr)
        {
            EXPECT_FALSE (resource.has_value());
            // The checks after this need a resource to look into, so rows that expect none stop
            // here.
            continue;
        }
        ASSERT_TRUE (resource.has_value());
        EXPECT_EQ (resource->mimeType, request.mimeType);
        EXPECT_EQ (resource->data, embeddedBytes (request.servedAs)); // a full copy, no NUL added
    }
}

// The end of the name decides, dot included: "a.png.html" is HTML, "a.js.map" matches no suffix,
// and a bare "html" has no dot to match. Whatever matches nothing, the empty name included, falls
// back to application/octet-stream. Case is ignored here although file lookup respects it, so
// "/MAIN.JS" would have a MIME type but is not served.
TEST (ResourceProvider, ChoosesTheMimeTypeByTheFirstMatchingSuffixIgnoringCase)
{
    const std::pair<const char*, const char*> rows[] {
        { "a.html", "text/html" },
        { "A.HTML", "text/html" },
        { "a.js", "text/javascript" },
        { "a.JS", "text/javascript" },
        { "a.css", "text/css" },
        { "a.png", "image/png" },
        { "a.svg", "image/svg+xml" },
        { "a.json", "application/json" },
        { "a.htm", "application/octet-stream" },
        { "a.js.map", "application/octet-stream" },
        { "a.png.html", "text/html" },
        { "", "application/octet-stream" },
        { "html", "application/octet-stream" },
    };
    for (const auto& [name, mime] : rows)
        EXPECT_EQ (vantor::mimeTypeFor (name), mime) << name;
}
} // namespace
