#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace devserver {

// Percent-decodes one query key or value. "+" stands for a blank, as form
// encoding has it, so a client that forgets to encode "+" is caught; a stray
// "%" that starts no valid escape is kept as it is.
std::string percentDecode(std::string_view text);

// The decoded items of a query string, in the order they were sent.
struct Query {
    std::vector<std::pair<std::string, std::string>> items;

    static Query parse(std::string_view query);
    // Parses the part of a request target after the first "?".
    static Query fromTarget(std::string_view target);

    bool has(std::string_view key) const { return find(key) != nullptr; }
    const std::string *find(std::string_view key) const;
    std::string value(std::string_view key) const;
};

} // namespace devserver
