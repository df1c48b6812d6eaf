#include "rooms/frmchatroom.h"

#include "conversation/markup.h"
#include "conversation/styleflags.h"
#include "platform/controls.h"
#include "platform/dialogs.h"
#include "platform/handler.h"
#include "platform/httpsocket.h"
#include "platform/listbox.h"
#include "platform/text.h"
#include "rooms/chattables.h"
#include "signin/frmlogin.h"
#include "wire/chatreplies.h"
#include "wire/chatrequests.h"
#include "wire/reading.h"

#include <QEvent>

#include <utility>

namespace vexa {

namespace {

Window::Design design()
{
    Window::Design d;
    d.size = {801, 338};
    d.minimizeButton = false;
    d.maximizeButton = false;
    d.menuBar = &mnuIM();
    return d;
}

MessageWindow::Places places()
{
    return {{2, 2, 580, 218},   {2, 225, 580, 37},  {2, 274, 580, 51},
            {161, 341, 80, 22}, {267, 334, 80, 22}, {801, 2, 120, 41}};
}

} // namespace

// The transcript keeps its end in view through the base's handler, as the
// conversation's does. The room has no resize handler: its controls stay at
// their design places whatever the window's size.
frmChatroom::frmChatroom() : MessageWindow(design(), places())
{
    sock1 = new HttpSocket(this);
    sock1->setObjectName(QStringLiteral("sock1"));

    lstUsers = new Listbox(area(), false);
    place(lstUsers, "lstUsers", 586, 2, 215, 320);

    connect(sock1, &HttpSocket::pageReceived, this, [this](const QByteArray &content) { sock1_PageReceived(content); });
    connect(sock1, &HttpSocket::error, this, &frmChatroom::joinEnded);
    cmdSend->installEventFilter(this);
}

void frmChatroom::eventOpen()
{
    // The typing timer is left as made (not running), so the first key sends the typing notice.
    txtcolo = QColor(0, 0, 0);
}

void frmChatroom::eventClose()
{
    // A closed window waits for no join: what was held for it goes.
    if (m_joining)
        endJoin({});
}

bool frmChatroom::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == cmdSend && event->type() == QEvent::FocusIn)
        cmdSend_GotFocus();
    return MessageWindow::eventFilter(watched, event);
}

void frmChatroom::cmdSend_GotFocus()
{
    const StyleFlags style = StyleFlags::current();
    StyleRun run;
    // The run carries no text; it keeps the colour the user picked for what is typed next.
    run.textColor = txtcolo;
    run.bold = style.isBold;
    run.italic = style.isItalic;
    run.underline = style.isUnderline;
    EditField1->setTypingStyle(run);
}

void frmChatroom::JoinChat(const QString &roomName, const QString &roomId)
{
    Q_UNUSED(roomId); // the service knows a room by its name
    // Messages still waiting for a join this one replaces keep waiting when it
    // is the same room; otherwise they belong to neither room, and the user is
    // told they were not sent, naming the room they were typed for.
    if (!m_joining || !hasTitle(roomName)) {
        for (const Typed &message : std::exchange(m_waiting, {}))
            tellUndelivered(message.text, Delivery::NotSent, title());
    }
    SetRoomTitle(roomName);
    // Until the new room's reply comes, a message must not reach the room left
    // behind, nor its members stand among the new room's.
    chatsid.clear();
    lstUsers->deleteAllRows();
    m_joining = true;
    if (ChatTables *tables = Window::find<ChatTables>())
        tables->heldChatEvents.joinStarted(roomName);
    sock1->get(createAndJoinChatUrl(session()->aimsid, roomName));
}

void frmChatroom::sock1_PageReceived(const QByteArray &content)
{
    runHandler("join reply", [&] {
        const JoinReply reply = readJoinReply(content);
        stopAtBreak(reply.broke);
        if (ChatTables *tables = Window::find<ChatTables>()) {
            tables->chatsid.insert(foldKey(title()), *reply.chatsid);
            tables->sidtoname.insert(foldKey(*reply.chatsid), title());
        }
        chatsid = *reply.chatsid;
    });
    joinEnded();
}

QList<frmChatroom::Typed> frmChatroom::endJoin(const QString &sid)
{
    m_joining = false;
    // What came for the room before its reply is shown before anything later.
    if (ChatTables *tables = Window::find<ChatTables>())
        tables->chatJoinEnded(sid);
    return std::exchange(m_waiting, {});
}

void frmChatroom::joinEnded()
{
    const QList<Typed> waiting = endJoin(chatsid);
    if (chatsid.isEmpty()) {
        // What was typed for the room is not sent, and the user is told so under
        // each echo; the title stays, so the room can be picked again.
        for (const Typed &message : waiting)
            tellUndelivered(message.text, Delivery::NotSent);
        MsgBox(joinFailedText(title()));
        return;
    }
    for (const Typed &message : waiting)
        sendMessageRequest(sendChatMessageUrl(session()->aimsid, chatsid, message.html), message.text);
}

QString frmChatroom::joinFailedText(const QString &room)
{
    return QStringLiteral("Could not join the room \"%1\". Pick it again in Chat to try once more.").arg(room);
}

void frmChatroom::AddUsers(const QStringList &users)
{
    lstUsers->addRows(users);
}

void frmChatroom::RemoveUser(const QString &user)
{
    // The list's index finds the rows by the same fold, with no walk: large
    // rooms lose members by the thousand.
    lstUsers->removeRowsWithText(user);
}

void frmChatroom::sendMessage(const QString &text)
{
    // The room's envelope never carries the bold, italic and underline wrapping.
    const QString html = outgoingMessageHtml(text, txtcolo, false, false, false);
    if (!chatsid.isEmpty())
        sendMessageRequest(sendChatMessageUrl(session()->aimsid, chatsid, html), text);
    else if (m_joining)
        m_waiting.append({html, text});
    else // no room joined (the last join failed): nothing can carry it
        tellUndelivered(text, Delivery::NotSent);
}

void frmChatroom::tellUndeliveredTo(const QString &room, const QString &text, Delivery delivery)
{
    // Told in the one room window, naming the room when it shows another by
    // now; with no room window there is no one to tell.
    if (auto *w = Window::find<frmChatroom>())
        w->tellUndelivered(text, delivery, room);
}

QString frmChatroom::recipient() const
{
    // The room's name, not its chat session: a join again may bring another.
    return QStringLiteral("room ") + foldKey(title());
}

} // namespace vexa
