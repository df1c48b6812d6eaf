#include "wire/delivery.h"

#include "platform/xmldocument.h"
#include "wire/reading.h"

#include <cstring>

namespace vexa {

namespace {

// The element's name without its namespace prefix.
bool localNameIs(pugi::xml_node node, const char *name)
{
    const char *full = node.name();
    const char *colon = std::strrchr(full, ':');
    return std::strcmp(colon ? colon + 1 : full, name) == 0;
}

} // namespace

std::optional<int> readStatusCode(const QByteArray &content)
{
    std::optional<int> code;
    readUntilBreak([&] {
        const XmlDocument doc = XmlDocument::parse(content);
        const pugi::xml_node root = doc.documentElement().raw();
        if (!localNameIs(root, "response"))
            return;
        for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
            if (child.type() != pugi::node_element || !localNameIs(child, "statusCode"))
                continue;
            bool ok = false;
            const int value = QString::fromUtf8(child.child_value()).trimmed().toInt(&ok);
            if (ok)
                code = value;
            return;
        }
    });
    return code;
}

Delivery messageDelivery(const RequestEnd &end)
{
    if (!end.answered)
        return end.sent ? Delivery::MaybeNotSent : Delivery::NotSent;
    if (end.status < 200 || end.status >= 300)
        return Delivery::NotSent;
    const std::optional<int> code = readStatusCode(end.body);
    return code && *code != 200 ? Delivery::NotSent : Delivery::Sent;
}

} // namespace vexa
