#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>

namespace vantor::test
{
// Where a point of the page's shell lands on screen: the page scales its 1193 x 737 crop (from
// shell pixel 2, 2) uniformly into the window and centres it.
inline juce::Point<int> pageOnScreen (const juce::Component& editor, float shellX, float shellY)
{
    const float w = static_cast<float> (editor.getWidth());
    const float h = static_cast<float> (editor.getHeight());
    const float s = std::min (w / 1193.0f, h / 737.0f);
    const float tx = (w - 1193.0f * s) / 2.0f - 2.0f * s;
    const float ty = (h - 737.0f * s) / 2.0f - 2.0f * s;
    const auto origin = editor.getScreenPosition();
    return { origin.x + static_cast<int> (std::lround (tx + shellX * s)),
             origin.y + static_cast<int> (std::lround (ty + shellY * s)) };
}
} // namespace vantor::test
