#pragma once

#include <string>
#include <string_view>

namespace devserver {

// Escapes text for an XML text node or a double-quoted attribute.
std::string xmlEscape(std::string_view text);

// <name>escaped text</name>
std::string element(std::string_view name, std::string_view text);

// <name>children</name>, the children being markup already.
std::string wrap(std::string_view name, std::string_view children);

// A JSON string literal, quotes included. Bytes that are not valid UTF-8
// become U+FFFD so that any JSON reader accepts the document.
std::string jsonString(std::string_view text);

// Letters of every script in lower case; bytes that are not UTF-8 as they are.
std::string toLower(std::string_view text);
bool equalsNoCase(std::string_view a, std::string_view b);

} // namespace devserver
