#pragma once

#include "platform/xmldocument.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Readers of the chat host's replies and of the chat events in an events reply.
// Each turns bytes (or an event's data) into plain values; the windows apply them.
namespace vexa {

// One category or one room: both lists have the same shape.
struct ChatListEntry {
    QString name;
    QString id;

    friend bool operator==(const ChatListEntry &, const ChatListEntry &) = default;
};

// The entries read up to the first one that lacks its name or its id; complete
// when the list was read to its end.
struct ChatList {
    QList<ChatListEntry> entries;
    bool complete = false;
};

// A category list or room list reply. A reply that does not parse, or has no
// list where one belongs, gives no entries.
ChatList readChatList(const QByteArray &reply);

// The chat session id of a join reply; none when the reply does not parse or
// lacks it.
std::optional<QString> readJoinReply(const QByteArray &reply);

// One chat event, reduced to what the client acts on.
struct ChatEvent {
    enum class Kind {
        None,    // a kind or data type the client does not act on
        Present, // users already in the room, or entering it
        Left,    // users leaving the room
        Message,
    };
    QString sid;
    Kind kind = Kind::None;
    QStringList users; // Present and Left: in event order, up to the first entry that lacks its name
    QString text;      // Message
    QString from;      // Message: the sender as sent
    // False when a value was missing: what was read before it is kept.
    bool complete = false;
};

// Reads the data of a "ChatEvent" (child 1 of its "events" element). An event
// without a chat session id reads as Kind::None.
ChatEvent readChatEvent(const XmlNode &data);

} // namespace vexa
