#pragma once

#include "conversation/messagewindow.h"

namespace vexa {

class HttpSocket;

// The one chat-room window, reused for every room joined while it is open. Its
// title is the room's name: events reach it through that title.
class frmChatroom : public MessageWindow {
    Q_OBJECT
public:
    frmChatroom();

    HttpSocket *sock1; // the join
    Listbox *lstUsers; // the room's members, one row per name as received

    // The room's chat session id, from the join reply; empty until it comes.
    QString chatsid;

    void JoinChat(const QString &roomName, const QString &roomId);
    void SetRoomTitle(const QString &title) { setTitle(title); }
    // One row per user, in order, added in one step: a room of thousands arrives in one event.
    void AddUsers(const QStringList &users);
    // Removes every row whose name folds to the same text as user's: the rule
    // of every name lookup of the client, so a name leaves as it was listed.
    void RemoveUser(const QString &user);

    // What the user is told when the join of room fails.
    static QString joinFailedText(const QString &room);

    // Tells that a message typed for room did not get through, or may not have.
    static void tellUndeliveredTo(const QString &room, const QString &text, Delivery delivery);

protected:
    void eventOpen() override;
    void eventClose() override;
    void sendMessage(const QString &text) override;
    QString recipient() const override;
    Teller undeliveredTeller() const override { return &frmChatroom::tellUndeliveredTo; }
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // A message as typed (text) and as it goes out (html).
    struct Typed {
        QString html;
        QString text;
    };

    void sock1_PageReceived(const QByteArray &content);
    void cmdSend_GotFocus();
    // The join under way ended: chatsid holds the room's id, or is empty when it failed.
    void joinEnded();
    // Hands the events held for the join to the chat tables, applied for the
    // room named by sid (none when empty); gives back the messages typed meanwhile.
    QList<Typed> endJoin(const QString &sid);

    // Messages typed while a join is under way, in typed order: they go out
    // once its reply gives the room's chatsid.
    QList<Typed> m_waiting;
    bool m_joining = false;
};

} // namespace vexa
