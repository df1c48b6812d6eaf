#pragma once

#include "platform/httpsocket.h"
#include "wire/events.h"

#include <QList>
#include <QString>

namespace vexa {

// Chat events that name a room the client does not know yet. The service may
// report a room's members and first messages through the poll before the join
// reply gives the room's chatsid; they are kept while the join is under way and
// handed back, in order, once its reply names their room.
class HeldChatEvents {
public:
    // Enough for any real room's arrival; no more text than one reply may hold.
    static constexpr qsizetype kMaxEvents = 1000;
    static constexpr qint64 kMaxBytes = HttpSocket::kMaxReplyBytes;

    // A join of room (its title) is under way. What an earlier join kept goes,
    // unless that join was of the same room, letter case aside: a room picked
    // again while its join is under way keeps what came for it.
    void joinStarted(const QString &room);
    // Keeps an event of a room not known yet; false when no join is under way,
    // or the bound is reached: from then on nothing more is kept, so what is
    // kept is what came first.
    bool keep(const ChatEvent &event);
    // The join ended, with the chatsid its reply gave or an empty one when it
    // failed: the events of that room in the order they came. Nothing stays.
    QList<ChatEvent> joinEnded(const QString &chatsid);

    bool joining() const { return m_joining; }
    qsizetype size() const { return m_events.size(); }

private:
    QList<ChatEvent> m_events;
    QString m_room; // the title of the join under way
    qint64 m_bytes = 0;
    bool m_joining = false;
    bool m_full = false;
};

} // namespace vexa
