#pragma once

#include "platform/listbox.h"
#include "platform/window.h"

namespace vexa {

class HttpSocket;
class TextField;

// The room browser: the service's chat categories on the left, the rooms of the
// category clicked last on the right. A click on a room joins it and closes the
// browser. Every name and id received is kept in the chat tables (ChatTables).
class frmJoinChat : public Window {
    Q_OBJECT
public:
    frmJoinChat();

    Listbox *ListBox1; // categories
    HttpSocket *chatsock;
    TextField *EditField1;
    Listbox *ListBox2; // rooms
    HttpSocket *chatsock2;

    // A browser whose category list failed holds none: it asks again, unless
    // the request is still on its way.
    void askAgainIfEmpty();

    void ListBox1_CellClick(Listbox::Row *row);
    void ListBox2_CellClick(Listbox::Row *row);

protected:
    void eventOpen() override;

private:
    void chatsock_PageReceived(const QByteArray &content);
    void chatsock2_PageReceived(const QByteArray &content);
};

} // namespace vexa
