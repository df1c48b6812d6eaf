#pragma once

#include "rooms/heldchatevents.h"

#include <QHash>
#include <QString>

namespace vexa {

// The chat tables the room windows fill and the event dispatch reads. The
// buddy-list window holds them for the whole session; the room windows reach
// them through Window::find without knowing its class. Keys are foldKey() of
// the name.
class ChatTables {
public:
    virtual ~ChatTables() = default;

    QHash<QString, QString> chatcats;  // chat category name -> id
    QHash<QString, QString> chatrooms; // room name -> id
    QHash<QString, QString> chatsid;   // room title -> chat session id
    QHash<QString, QString> sidtoname; // chat session id -> room title

    // Events of a room whose join reply has not come yet.
    HeldChatEvents heldChatEvents;
    // The join under way ended, with the room's chatsid (already in the
    // tables), or an empty one when it failed: the events held for that room
    // are applied, the others dropped.
    virtual void chatJoinEnded(const QString &chatsid) = 0;
};

} // namespace vexa
