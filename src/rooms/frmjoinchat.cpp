#include "rooms/frmjoinchat.h"

#include "platform/controls.h"
#include "platform/handler.h"
#include "platform/httpsocket.h"
#include "platform/text.h"
#include "rooms/chattables.h"
#include "rooms/frmchatroom.h"
#include "signin/frmlogin.h"
#include "wire/chatreplies.h"
#include "wire/chatrequests.h"
#include "wire/reading.h"

namespace vexa {

namespace {

Window::Design design()
{
    Window::Design d;
    d.size = {658, 407};
    d.title = QStringLiteral("Join Chat");
    return d;
}

// The id stored under name in one of the chat tables; none without a buddy
// list to hold them (a browser is only reachable from it).
QString storedId(QHash<QString, QString> ChatTables::*table, const QString &name)
{
    const ChatTables *tables = Window::find<ChatTables>();
    return tables ? (tables->*table).value(foldKey(name)) : QString();
}

// Shows each entry of a category or room list and stores its id under its name.
void showList(Listbox *list, QHash<QString, QString> ChatTables::*table, const QByteArray &content)
{
    const ChatList read = readChatList(content);
    ChatTables *tables = Window::find<ChatTables>();
    for (const ChatListEntry &entry : read.entries) {
        list->addRow(entry.name);
        if (tables)
            (tables->*table).insert(foldKey(entry.name), entry.id);
    }
    stopAtBreak(read.broke);
}

} // namespace

frmJoinChat::frmJoinChat() : Window(design())
{
    ListBox1 = new Listbox(area(), false);
    place(ListBox1, "ListBox1", 1, 0, 328, 392);

    chatsock = new HttpSocket(this);
    chatsock->setObjectName(QStringLiteral("chatsock"));

    // Lies partly beyond the window's right edge; nothing reads it.
    EditField1 = new TextField(area());
    place(EditField1, "EditField1", 628, 14, 284, 305);

    ListBox2 = new Listbox(area(), false);
    place(ListBox2, "ListBox2", 330, 0, 328, 392);

    chatsock2 = new HttpSocket(this);
    chatsock2->setObjectName(QStringLiteral("chatsock2"));

    connect(ListBox1, &Listbox::cellClicked, this, &frmJoinChat::ListBox1_CellClick);
    connect(ListBox2, &Listbox::cellClicked, this, &frmJoinChat::ListBox2_CellClick);
    // A list that breaks off keeps the entries before the break; the handler ends there.
    connect(chatsock, &HttpSocket::pageReceived, this, [this](const QByteArray &content) {
        runHandler("category list", [&] { chatsock_PageReceived(content); });
    });
    connect(chatsock2, &HttpSocket::pageReceived, this,
            [this](const QByteArray &content) { runHandler("room list", [&] { chatsock2_PageReceived(content); }); });
}

void frmJoinChat::eventOpen()
{
    chatsock->get(listCategoriesUrl());
}

void frmJoinChat::askAgainIfEmpty()
{
    if (ListBox1->listCount() == 0 && !chatsock->busy())
        chatsock->get(listCategoriesUrl());
}

void frmJoinChat::chatsock_PageReceived(const QByteArray &content)
{
    showList(ListBox1, &ChatTables::chatcats, content);
}

void frmJoinChat::ListBox1_CellClick(Listbox::Row *row)
{
    ListBox2->deleteAllRows();
    const QString id = storedId(&ChatTables::chatcats, row->cells[0]);
    // A category clicked before the last one's rooms came replaces that request.
    chatsock2->get(listRoomsUrl(id));
}

void frmJoinChat::chatsock2_PageReceived(const QByteArray &content)
{
    showList(ListBox2, &ChatTables::chatrooms, content);
}

void frmJoinChat::ListBox2_CellClick(Listbox::Row *row)
{
    // Signed out after the service ended the session, no join could go out:
    // nothing opens, and the browser stays for a pick once signed in again.
    if (!session()->hasSession())
        return;
    const QString name = row->cells[0];
    const QString id = storedId(&ChatTables::chatrooms, name);
    frmChatroom *room = Window::instance<frmChatroom>();
    room->showInFront();
    room->JoinChat(name, id);
    close();
}

} // namespace vexa
