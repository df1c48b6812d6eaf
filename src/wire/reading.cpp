/*
 * Reads the numeric status code that a service reply names in its XML body. statusCodeOf takes the
 * first child of the root named statusCode. readStatusCode parses the body inside readUntilBreak,
 * so a ReplyError raised while reading leaves the result empty instead of escaping.
 * serviceStatusCode adds a gate on the HTTP status.
 */
#include "wire/reading.h"

#include "platform/xmldocument.h"

namespace vexa {

std::optional<int> statusCodeOf(const XmlNode &root, ElementNames names)
{
    for (XmlNode child : root.children()) {
        // Exact compares the written name. AnyPrefix compares only the local name, so
        // "ns:statusCode" also matches.
        if (names == ElementNames::Exact ? !child.nameIs("statusCode") : !child.localNameIs("statusCode"))
            continue;
        // The element's first child node holds its text. When the element is empty, no node is
        // found and the code counts as no number.
        const XmlNode code = child.childOrNull(0);
        bool number = false;
        const int value = code ? code.value().trimmed().toInt(&number) : 0;
        // Only the first statusCode child is looked at: if it is not a number, the result is none
        // and later ones are ignored. Text " 461 " trims to 461.
        return number ? std::optional<int>(value) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<int> readStatusCode(const QByteArray &content)
{
    std::optional<int> code;
    // The break is dropped; only the code read before it matters here.
    readUntilBreak([&] {
        const XmlDocument doc = XmlDocument::parse(content);
        const XmlNode root = doc.documentElement();
        if (root.localNameIs("response"))
            code = statusCodeOf(root, ElementNames::AnyPrefix);
    });
    return code;
}

std::optional<int> serviceStatusCode(const QByteArray &content, int status)
{
    // For example, status 502 with a body naming 200 gives none, while 401 with a body naming 461
    // gives 461.
    return status < 500 ? readStatusCode(content) : std::nullopt;
}

} // namespace vexa
