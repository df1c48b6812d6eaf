/*
 * Bounds and hands back the events held during a room join: joinStarted opens or keeps a holding
 * period, keep appends until a count or byte bound latches it full, and joinEnded returns the
 * named room's events and resets all state.
 */
#include "rooms/heldchatevents.h"

#include "platform/text.h"

namespace vexa {

namespace {

qint64 bytesOf(const ChatEvent &event)
{
    qint64 chars =
        event.sid.size() + event.kind.size() + event.dataType.size() + event.text.size() + event.sender.size();
    for (const QString &user : event.users)
        chars += user.size();
    // Size is counted in two-byte QChars: a sid of 3 letters and a kind of 7, all else empty,
    // count 20 bytes.
    return chars * qint64(sizeof(QChar));
}

} // namespace

void HeldChatEvents::joinStarted(const QString &room)
{
    // Ending with no chatsid returns nothing, so this call only discards and resets.
    if (!m_joining || !sameText(room, m_room))
        joinEnded({});
    m_room = room;
    m_joining = true;
}

bool HeldChatEvents::keep(const ChatEvent &event)
{
    if (!m_joining || m_full)
        return false;
    const qint64 bytes = bytesOf(event);
    if (m_events.size() >= kMaxEvents || m_bytes + bytes > kMaxBytes) {
        m_full = true;
        return false;
    }
    m_events.append(event);
    m_bytes += bytes;
    return true;
}

QList<ChatEvent> HeldChatEvents::joinEnded(const QString &chatsid)
{
    QList<ChatEvent> kept;
    if (!chatsid.isEmpty()) {
        // Room ids are looked up by their fold, as the chat tables key them.
        const QString room = foldKey(chatsid);
        for (ChatEvent &event : m_events)
            if (foldKey(event.sid) == room)
                kept.append(std::move(event));
    }
    m_events.clear();
    m_room.clear();
    m_bytes = 0;
    m_joining = false;
    m_full = false;
    return kept;
}

} // namespace vexa
