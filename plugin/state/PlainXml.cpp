/*
 * Two checks over a byte range that answer yes or no and leave the text as it is. The XML check
 * moves a cursor p forward through the text: each parsing step tests what stands at p, steps over
 * it when it matches and reports failure otherwise. A failure passes straight up to the final
 * answer, so no step has to put the cursor back. The UTF-8 check is a separate loop that decodes
 * one character at a time; the XML check does not look for malformed sequences itself.
 */
#include "state/PlainXml.h"

#include <algorithm>
#include <string_view>

namespace vantor::param
{
namespace
{
// A recursive descent over the accepted form; its depth limit bounds its own recursion as well.
class PlainXmlCheck
{
public:
    PlainXmlCheck (const char* textToCheck, int length) : p (textToCheck), end (textToCheck + length) {}

    bool isPlain()
    {
        skipSpace();
        if (startsWith ("<?xml"))
        {
            // Without a closing mark the search gives end, and stepping two past that would leave
            // the text. A '<' before the mark means the declaration itself was never closed and
            // the mark belongs to something later.
            const std::string_view closing ("?>");
            const auto* close = std::search (p, end, closing.begin(), closing.end());
            if (close == end || std::find (p + 1, close, '<') != close)
                return false;
            p = close + 2;
            skipSpace();
        }
        if (! element (1))
            return false;
        skipSpace();
        // Anything but blanks after the root, such as a second element, leaves p short of end.
        return p == end;
    }

private:
    static constexpr int kDeepest = 32; // a state nests two levels

    bool element (int depth)
    {
        if (depth > kDeepest || ! take ('<'))
            return false;
        const auto* nameStart = p;
        // A name cannot start with '!' or '?', which is what turns away DOCTYPE, comments, CDATA
        // and processing instructions, for nested elements too.
        if (! name())
            return false;
        const std::string_view tag (nameStart, static_cast<size_t> (p - nameStart));

        for (;;)
        {
            const bool spaced = skipSpace();
            if (startsWith ("/>"))
            {
                p += 2;
                return true;
            }
            if (take ('>'))
                break;
            // An attribute needs a blank before it: in a="1"b="2" the second one fails.
            if (! spaced || ! attribute())
                return false;
        }

        while (p < end)
        {
            // Tested before the plain '<' below, which would take a closing tag for a child and
            // fail.
            if (startsWith ("</"))
            {
                p += 2;
                const auto* closeStart = p;
                if (! name() || std::string_view (closeStart, static_cast<size_t> (p - closeStart)) != tag)
                    return false;
                skipSpace();
                return take ('>');
            }
            if (*p == '<')
            {
                if (! element (depth + 1))
                    return false;
            }
            else if (*p == '&')
            {
                if (! reference())
                    return false;
            }
            else
                ++p;
        }
        // The text ran out before the closing tag.
        return false;
    }

    bool attribute()
    {
        // The value tree reads such an attribute as binary data and allocates whatever size it names.
        if (startsWith ("base64:") || ! name())
            return false;
        skipSpace();
        if (! take ('='))
            return false;
        skipSpace();
        if (p == end || (*p != '"' && *p != '\''))
            return false;
        const char quote = *p++;
        while (p < end && *p != quote)
        {
            if (*p == '<')
                return false;
            if (*p == '&')
            {
                if (! reference())
                    return false;
            }
            else
                ++p;
        }
        // Fails when the loop stopped at the end of the text and not at the quote.
        return take (quote);
    }

    bool reference()
    {
        for (const std::string_view named : { "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" })
            if (startsWith (named))
            {
                p += named.size();
                return true;
            }
        if (! startsWith ("&#"))
            return false;
        p += 2;
        long code = 0;
        int digits = 0;
        // Eight digits at most keep code below 100,000,000, within a 32-bit long; a ninth stays at
        // p and fails the ';' test. For "&#65;" code goes 6, then 65; "&#x41;" has no decimal
        // digit after the '#' and fails.
        for (; p < end && *p >= '0' && *p <= '9' && digits < 8; ++p, ++digits)
            code = code * 10 + (*p - '0');
        return digits > 0 && code > 0 && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff) && take (';');
    }

    bool name()
    {
        const auto isStart = [] (char c)
        { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':'; };
        const auto isPart = [&isStart] (char c)
        { return isStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; };
        if (p == end || ! isStart (*p))
            return false;
        while (p < end && isPart (*p))
            ++p;
        return true;
    }

    bool skipSpace()
    {
        const auto* from = p;
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
            ++p;
        return p != from;
    }

    // The length is compared first so that no byte past end is read.
    bool startsWith (std::string_view s) const
    {
        return static_cast<size_t> (end - p) >= s.size() && std::string_view (p, s.size()) == s;
    }

    bool take (char c)
    {
        if (p == end || *p != c)
            return false;
        ++p;
        return true;
    }

    const char* p;
    const char* end;
};
} // namespace

bool isWellFormedUtf8 (const char* text, int length)
{
    const auto* p = reinterpret_cast<const unsigned char*> (text);
    const auto* end = p + length;
    while (p < end)
    {
        const unsigned lead = *p++;
        if (lead < 0x80)
            continue;

        int extra = 0;
        unsigned lowest = 0; // the smallest code point of that length: longer forms are overlong
        unsigned code = 0;
        // C0 and C1 match no branch, as two-byte forms that start with them could only be
        // overlong. C3 A9 gives 3 from the lead, then (3 << 6) | 0x29 = 0xE9.
        if (lead >= 0xc2 && lead <= 0xdf)
        {
            extra = 1;
            lowest = 0x80;
            code = lead & 0x1fu;
        }
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            lowest = 0x800;
            code = lead & 0x0fu;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            lowest = 0x10000;
            code = lead & 0x07u;
        }
        else
            return false;

        // Checked before the loop, so a sequence cut off by the end is refused without reading
        // beyond it.
        if (end - p < extra)
            return false;
        for (int k = 0; k < extra; ++k, ++p)
        {
            if ((*p & 0xc0u) != 0x80u)
                return false;
            code = (code << 6) | (*p & 0x3fu);
        }
        // E0 80 80 decodes to 0, below its lowest 0x800; F4 90 80 80 decodes to 0x110000, above
        // the top.
        if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
    }
    return true;
}

bool isPlainXml (const char* text, int length) { return PlainXmlCheck (text, length).isPlain(); }
} // namespace vantor::param
