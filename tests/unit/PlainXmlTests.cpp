/*
 * Runs two checks on raw text, one for the restricted XML accepted as saved state and one for
 * well-formed UTF-8. Each test walks a table of named inputs with the expected verdict and passes
 * the bytes with an explicit length, so inputs that break off mid-token end exactly there.
 */
#include "state/PlainXml.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using vantor::param::isPlainXml;
using vantor::param::isWellFormedUtf8;

// A row shared by both tables; the name is printed when the verdict differs from accepted.
struct TextCase
{
    const char* name;
    std::string text;
    bool accepted;
};

// Builds depth elements inside one another, so nested (2) gives <a><a></a></a>. The result is
// balanced at any depth, and a refusal can only be due to the depth.
std::string nested (int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text;
}

// What the state writer emits passes; each form the framework's parser mishandles is refused.
TEST (PlainXml, AcceptsWhatTheWriterEmitsAndNothingThatNeedsMoreOfTheParser)
{
    // The accepted rows mark the edges of the refused ones: 32 levels pass and 33 do not, and the
    // decimal reference &#10; passes while the hex form and a reference to NUL do not.
    const TextCase cases[] {
        { "writer's form",
          R"(<?xml version="1.0" encoding="UTF-8"?> <VANTOR vantorStateVersion="5"><PARAM id="low" value="-1.5"/></VANTOR>)",
          true },
        { "escapes", R"(<A b="&amp;&lt;&gt;&quot;&apos;&#10;" c='x'>t &amp; u<B/></A>)", true },
        { "no declaration, spaces", "\n <A  b = \"1\" >\t</A > ", true },
        { "32 deep", nested (32), true },
        { "33 deep", nested (33), false },
        { "DOCTYPE", R"(<!DOCTYPE A [<!ENTITY a "x&a;">]><A v="&a;"/>)", false },
        { "declaration after the start", R"(<A/><?xml version="1.0"?>)", false },
        { "instruction then text", "<A><?x?>y</A>", false },
        { "comment", "<A><!-- c --></A>", false },
        { "CDATA", "<A><![CDATA[x]]></A>", false },
        { "unclosed", "<A><B/>", false },
        { "mismatched close", "<A></B>", false },
        { "two roots", "<A/><B/>", false },
        { "unquoted attribute", "<A b=1/>", false },
        { "attributes without space", R"(<A b="1"c="2"/>)", false },
        { "raw < in a value", R"(<A b="<"/>)", false },
        { "hex reference", R"(<A b="&#x41;"/>)", false },
        { "reference cut short", "<A>&#12", false },
        { "reference to NUL", R"(<A b="&#0;"/>)", false },
        { "unknown entity", R"(<A b="&a;"/>)", false },
        { "binary attribute", R"(<A base64:b="-2.5"/>)", false },
        { "non-ASCII name", "<\xc3\xa9/>", false },
        { "empty", "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isPlainXml (c.text.data(), static_cast<int> (c.text.size())), c.accepted) << c.name;
}

TEST (PlainXml, Utf8MustBeWellFormed)
{
    // The overlong rows spell "/" (U+002F) in two and three bytes instead of one. The surrogate
    // row encodes U+D800, and F4 90 80 80 would be U+110000, one past the last code point.
    const TextCase cases[] {
        { "ASCII", "abc", true },
        { "two, three and four bytes", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", true },
        { "stray continuation", "a\x80", false },
        { "lead without continuation", "\xc3(", false },
        { "cut short", "\xe2\x82", false },
        { "overlong", "\xc0\xaf", false },
        { "overlong three bytes", "\xe0\x80\xaf", false },
        { "surrogate", "\xed\xa0\x80", false },
        { "above U+10FFFF", "\xf4\x90\x80\x80", false },
        { "four leads", "\xf3\xf3\xf3\xf3", false },
        { "invalid byte", "\xff", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isWellFormedUtf8 (c.text.data(), static_cast<int> (c.text.size())), c.accepted) << c.name;
}
} // namespace
