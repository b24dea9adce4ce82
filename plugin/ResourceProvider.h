#pragma once

#include <juce_core/juce_core.h>

namespace vantor
{
// The MIME type the browser view is told for an embedded file, by the file name's suffix,
// ignoring case; anything unknown is served as plain bytes.
juce::String mimeTypeFor (const juce::String& fileName);
} // namespace vantor
