#include "wire/chatreplies.h"

#include "platform/handler.h"

#include <cstring>

namespace vexa {

namespace {

// The reply's document, or none when it does not parse: then there is nothing to read.
std::optional<XmlDocument> parsed(const QByteArray &reply)
{
    try {
        return XmlDocument::parse(reply);
    } catch (const ReplyError &) {
        return std::nullopt;
    }
}

struct KindRow {
    const char *kind;
    const char *dataType;
    ChatEvent::Kind is;
};

constexpr KindRow kKinds[] = {
    {"userInRoom", "UserInRoomChatEventData", ChatEvent::Kind::Present},
    {"userLeft", "UserLeftChatEventData", ChatEvent::Kind::Left},
    {"userEntered", "UserEnteredChatEventData", ChatEvent::Kind::Present},
    {"message", "MessageChatEventData", ChatEvent::Kind::Message},
};

// The user names of a Present or Left event: the text of child 1 of each entry
// for those present, the text of the entry itself for those leaving.
bool readUsers(const XmlNode &entries, bool leaving, QStringList &users)
{
    for (XmlNode entry : entries.children()) {
        const XmlNode text = (leaving ? entry : entry.childOrNull(1)).childOrNull(0);
        if (!text)
            return false;
        users.append(text.value());
    }
    return true;
}

} // namespace

ChatList readChatList(const QByteArray &reply)
{
    ChatList list;
    const std::optional<XmlDocument> doc = parsed(reply);
    if (!doc)
        return list;
    const XmlNode container = doc->documentElement().childOrNull(2).childOrNull(0);
    if (!container)
        return list;
    for (XmlNode entry : container.children()) {
        // Name and id are both read before the entry counts.
        const XmlNode name = entry.childOrNull(0).childOrNull(0);
        const XmlNode id = entry.childOrNull(1).childOrNull(0);
        if (!name || !id)
            return list;
        list.entries.append({name.value(), id.value()});
    }
    list.complete = true;
    return list;
}

std::optional<QString> readJoinReply(const QByteArray &reply)
{
    const std::optional<XmlDocument> doc = parsed(reply);
    if (!doc)
        return std::nullopt;
    const XmlNode sid = doc->documentElement().childOrNull(2).childOrNull(0).childOrNull(0);
    if (!sid)
        return std::nullopt;
    return sid.value();
}

ChatEvent readChatEvent(const XmlNode &data)
{
    ChatEvent event;
    const XmlNode sid = data.childOrNull(0).childOrNull(0);
    if (!sid)
        return event;
    event.sid = sid.value();
    const XmlNode kind = data.childOrNull(1).childOrNull(0);
    if (!kind)
        return event;
    const XmlNode chatData = data.childOrNull(2);
    for (const KindRow &row : kKinds) {
        if (std::strcmp(kind.raw().value(), row.kind) != 0)
            continue;
        // Only the row of the kind looks at the data type.
        if (!chatData)
            return event;
        if (std::strcmp(chatData.attributeRaw("d3p1:type"), row.dataType) != 0)
            break;
        if (row.is == ChatEvent::Kind::Message) {
            const XmlNode text = chatData.childOrNull(0).childOrNull(0);
            const XmlNode from = chatData.childOrNull(1).childOrNull(0);
            if (!text || !from)
                return event;
            event.text = text.value();
            event.from = from.value();
            event.complete = true;
        } else {
            event.complete = readUsers(chatData, row.is == ChatEvent::Kind::Left, event.users);
        }
        event.kind = row.is;
        return event;
    }
    event.complete = true;
    return event;
}

} // namespace vexa
