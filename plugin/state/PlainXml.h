#pragma once

// Checks on a saved state's text before the framework parses it. Plain C++ on bytes.
//
// The framework's XML parser is lenient and sets no limits: it expands a DOCTYPE's entities without
// end, never returns from a processing instruction followed by text, reads past the end of a text
// that stops inside a character reference, and recurses once per level of nesting; its value tree
// allocates whatever size a "base64:" attribute names; and its own UTF-8 check lets malformed
// sequences through, on which its string code reads past the end. The state writer emits only
// plain XML, so only that reaches the parser.
namespace vantor::param
{
// Well-formed UTF-8 (RFC 3629): no stray continuation bytes, overlong forms, surrogates or code
// points above U+10FFFF.
bool isWellFormedUtf8 (const char* text, int length);

// The XML the writer emits: an optional declaration, then one element whose tags have ASCII names
// and quoted attributes (none named "base64:..."), with text and the five named or decimal
// character references, nested at most 32 deep. No DOCTYPE, comment, CDATA or other instruction.
bool isPlainXml (const char* text, int length);
} // namespace vantor::param
