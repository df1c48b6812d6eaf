#pragma once

#include "wire/reading.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Readers of the chat host's replies: bytes in, plain values out; the windows
// apply them. (Chat events come with the events reply, wire/events.h.)
namespace vexa {

// One category or one room: both lists have the same shape.
struct ChatListEntry {
    QString name;
    QString id;

    friend bool operator==(const ChatListEntry &, const ChatListEntry &) = default;
};

// A category list or room list reply: the entries up to the first one that lacks
// its name or its id. An entry counts only once both are read.
struct ChatList {
    QList<ChatListEntry> entries;
    ReadBreak broke;
};
ChatList readChatList(const QByteArray &content);

// The join reply: the room's chat session id once read.
struct JoinReply {
    std::optional<QString> chatsid;
    ReadBreak broke;
};
JoinReply readJoinReply(const QByteArray &content);

} // namespace vexa
