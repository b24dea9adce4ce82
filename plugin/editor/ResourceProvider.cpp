#include "editor/ResourceProvider.h"

#include <BinaryData.h>

#include <cstring>

namespace vantor
{
juce::String mimeTypeFor (const juce::String& fileName)
{
    struct Row
    {
        const char* suffix;
        const char* mimeType;
    };
    static constexpr Row kMimeTypes[] { { ".html", "text/html" },    { ".js", "text/javascript" },
                                        { ".css", "text/css" },      { ".png", "image/png" },
                                        { ".svg", "image/svg+xml" }, { ".json", "application/json" } };

    for (const auto& row : kMimeTypes)
        if (fileName.endsWithIgnoreCase (row.suffix))
            return row.mimeType;
    return "application/octet-stream";
}

// Only the last path component names a file: the page's folders do not exist in the table, and
// nothing is decoded or folded, so a query, a fragment or a case change finds nothing.
std::optional<juce::WebBrowserComponent::Resource> serveResource (const juce::String& requested)
{
    auto path = requested.startsWithChar ('/') ? requested.substring (1) : requested;
    if (path.isEmpty())
        path = "index.html";

    const auto fileName = path.fromLastOccurrenceOf ("/", false, false);

    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        if (fileName != juce::String (juce::CharPointer_UTF8 (BinaryData::originalFilenames[i])))
            continue;

        int size = 0;
        const auto* bytes = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
        if (bytes == nullptr || size <= 0)
            return std::nullopt;

        juce::WebBrowserComponent::Resource resource;
        resource.data.resize (static_cast<size_t> (size));
        std::memcpy (resource.data.data(), bytes, static_cast<size_t> (size));
        resource.mimeType = mimeTypeFor (fileName);
        return resource;
    }
    return std::nullopt;
}
} // namespace vantor
