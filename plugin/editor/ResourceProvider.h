#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>

namespace vantor
{
// Answers the browser view's requests from the embedded page files: the empty path and "/" give
// the page itself, and otherwise only the last path component names a file.
std::optional<juce::WebBrowserComponent::Resource> serveResource (const juce::String& path);

// The MIME type the browser view is told for an embedded file, by the file name's suffix,
// ignoring case; anything unknown is served as plain bytes.
juce::String mimeTypeFor (const juce::String& fileName);
} // namespace vantor
