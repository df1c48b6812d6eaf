/*
 * Turns text into XML elements and JSON string literals, and lowercases UTF-8 text. utf8Length is
 * the shared check: jsonString and toLower both walk the input one valid sequence at a time. A
 * byte that starts no valid sequence is taken alone, jsonString replacing it and toLower keeping
 * it. Non-ASCII case comes from a C.UTF-8 locale opened once, while ASCII is lowered by hand, so
 * it works even without that locale.
 */
#include "markup.h"

#include <cstdio>

#include <locale.h>
#include <wctype.h>

namespace devserver {

// Only &, <, > and " are escaped; an apostrophe and every other byte, UTF-8 or not, pass through
// unchanged.
std::string xmlEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string element(std::string_view name, std::string_view text)
{
    return wrap(name, xmlEscape(text));
}

// children goes in as markup, unescaped, as element or wrap produce it. The extra 5 bytes reserved
// are "<", ">", "</" and ">".
std::string wrap(std::string_view name, std::string_view children)
{
    std::string out;
    out.reserve(children.size() + 2 * name.size() + 5);
    out.append("<").append(name).append(">").append(children).append("</").append(name).append(">");
    return out;
}

namespace {

// Length of the valid UTF-8 sequence starting at text[i], or 0.
size_t utf8Length(std::string_view text, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = 0;
    unsigned min = 0;
    unsigned code = 0;
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        min = 0x80;
        code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        min = 0x800;
        code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        min = 0x10000;
        code = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut short by the end of text gives 0 instead of reading past it.
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and surrogates. For example, C0 80 decodes to
    // 0, below the 0x80 minimum, and ED A0 80 decodes to U+D800; both give 0.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
            ++i;
        } else if (const size_t length = utf8Length(text, i)) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out += "\\ufffd";
            ++i;
        }
    }
    out += '"';
    return out;
}

namespace {

// Letter case is looked up in the built-in UTF-8 locale, whatever the
// environment says; without it only ASCII letters change.
locale_t caseLocale()
{
    // Opened once on first call. If C.UTF-8 is missing, newlocale returns 0 and toLower leaves
    // non-ASCII letters unchanged.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

char32_t decodeUtf8(std::string_view text, size_t i, size_t length)
{
    // 0x7F >> length is the lead byte's payload mask: 0x1F for two bytes, 0x0F for three and 0x07
    // for four. Only lengths utf8Length has checked reach here.
    char32_t code = static_cast<unsigned char>(text[i]) & (0x7F >> length);
    for (size_t k = 1; k < length; ++k)
        code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return code;
}

void appendUtf8(std::string &out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

std::string toLower(std::string_view text)
{
    const locale_t locale = caseLocale();
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t length = c < 0x80 ? 1 : utf8Length(text, i);
        if (length == 0) {
            // Not UTF-8: kept as it is.
            out += static_cast<char>(c);
            ++i;
        } else if (length == 1) {
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            ++i;
        } else {
            const char32_t code = decodeUtf8(text, i, length);
            // A lowered code point may take a different number of bytes, so it is re-encoded into
            // out rather than written over the input.
            appendUtf8(out, locale ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(code), locale)) : code);
            i += length;
        }
    }
    return out;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    // Lower case may take more or fewer bytes than upper case ("\u0130", "\u212A").
    return toLower(a) == toLower(b);
}

} // namespace devserver
