#pragma once

#include "conversation/styleflags.h"
#include "platform/listbox.h"
#include "platform/window.h"
#include "rooms/chattables.h"

#include <QHash>
#include <QStringList>

namespace vexa {

class HttpSocket;
class PushButton;
class TextArea;
class Timer;
struct BuddyListEvent;
struct ChatEvent;
struct Event;
struct PresenceEvent;

// The main window once a session has started: the buddy tree, the event poll
// and the tables every other window reads.
class frmBuddy : public Window, public StyleFlags, public ChatTables {
    Q_OBJECT
public:
    frmBuddy();

    // The buddy-list tables (the chat tables come with ChatTables). Keys compare
    // without regard to letter case: the presence table keeps each name as
    // first sent, the others are keyed by foldKey() of the name.
    QHash<CaseFreeKey, QString> friendlist; // screen name -> presence state
    QStringList budcatz;                    // group names in order of first appearance
    QHash<QString, int> cats;               // the known groups
    QHash<QString, QString> caselookup;     // folded chat user name -> the name as sent

    Listbox *buddylist;
    HttpSocket *sock;
    TextArea *EditField1;
    Timer *doupdate;
    PushButton *cmdAdd;
    PushButton *cmdChat;

    // The poll waits kPollPeriodMs after a handled reply, longer after failures.
    static constexpr int kPollPeriodMs = 1000;
    // Well inside the service's idle time-out: a service back from a short
    // outage is reached before it ends the session.
    static constexpr int kPollBackoffCapMs = 8000;

    // Shown when the service has ended the session.
    static QString sessionEndedText();

    // Takes up the session just started: the title, empty tables and tree, and
    // the first fetch a poll period later. Runs at the opening, and again for
    // each session after one the service ended.
    void beginSession();

    void HandleIM(const QString &sender, const QString &message);
    // The users of one event, in order: a room of thousands arrives in one.
    void HandleChatAddUser(const QString &room, const QStringList &users);
    void HandleChatRemoveUser(const QString &room, const QString &user);
    void HandleChatMessage(const QString &room, const QString &sender, const QString &text);
    void chatJoinEnded(const QString &chatsid) override;
    void UpdatePresence(const QString &name, const QString &state);
    void AddFren(const QString &group, const QString &buddy);
    // The presence state held for a name, or an empty text.
    QString stateOf(const QString &name) const;
    // The group's member list (hidden second cell of its row).
    QString memberList(const QString &group) const;

    // The text form of the latest events reply, as the text view shows it.
    QString lastReplyText() const;

    // Handles one events reply: stores the next event address, dispatches the
    // events in order and arms the next fetch.
    void sock_PageReceived(const QByteArray &content);

protected:
    void eventOpen() override;
    void eventClose() override;
    void eventResized() override;

private:
    void buddylist_ExpandRow(Listbox::Row *row);
    void buddylist_DoubleClick(Listbox::Row *row);
    void sock_Error();
    void doupdate_Action();
    void cmdAdd_Action();
    void cmdChat_Action();
    bool _mnuMediaPlayer_Action();

    void applyEvent(const Event &event);
    void applyBuddyList(const BuddyListEvent &event);
    void applyPresence(const PresenceEvent &event);
    void applyChat(const ChatEvent &event);
    // Writes a group's member list; an open group's rows are made from it, or
    // taken from rows when the caller already made them.
    void setMemberList(Listbox::Row *groupRow, const QString &members, const QList<ListModel::NewRow> *rows = nullptr);
    QList<ListModel::NewRow> buddyRows(const QString &members) const;
    // The presence state held for a buddy, "offline" for a name not seen before.
    const QString &knowBuddy(const QString &name);
    void armPoll(bool lastFetchHandled);
    void endSession();
    void refreshReplyView();

    // The picture of the state shown last, kept for the reply being handled.
    struct ShownState {
        QString state;
        QPixmap picture;
    };
    ShownState m_shownState;
    QByteArray m_lastReply;
    bool m_replyViewStale = false;
    int m_pollDelayMs = kPollPeriodMs;
    int m_failedFetches = 0;
};

} // namespace vexa
