#pragma once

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
};

} // namespace vexa
