/*
 * Turns a query string into decoded key/value pairs, kept in the order sent, and looks keys up in
 * them. fromTarget cuts a request target at its first "?" and hands the rest to parse. parse
 * splits on "&", skips empty items, splits each item at its first "=" and decodes both halves with
 * percentDecode. find and value scan the items in order, so when a key repeats, the first one
 * wins.
 */
#include "query.h"

namespace devserver {

namespace {

// Gives the value of one hex digit in either case, or -1 for any other character, which
// percentDecode reads as "no escape here".
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string percentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
            // Two digits make one byte: "%2B" gives 2*16+11 = 43, a literal "+", which is kept and
            // not turned into a blank.
            out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            // Skips the two digits; the loop's own increment passes the "%".
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

Query Query::parse(std::string_view query)
{
    Query result;
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view item = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (item.empty())
            continue;
        const size_t eq = item.find('=');
        // An item without "=", such as "flag", becomes a key with an empty value, so has() finds
        // it and value() gives "".
        if (eq == std::string_view::npos)
            result.items.emplace_back(percentDecode(item), std::string());
        else
            result.items.emplace_back(percentDecode(item.substr(0, eq)), percentDecode(item.substr(eq + 1)));
    }
    return result;
}

Query Query::fromTarget(std::string_view target)
{
    const size_t mark = target.find('?');
    return mark == std::string_view::npos ? Query() : parse(target.substr(mark + 1));
}

const std::string *Query::find(std::string_view key) const
{
    for (const auto &[k, v] : items) {
        if (k == key)
            return &v;
    }
    return nullptr;
}

std::string Query::value(std::string_view key) const
{
    const std::string *v = find(key);
    return v ? *v : std::string();
}

} // namespace devserver
