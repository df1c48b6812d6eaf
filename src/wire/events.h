#pragma once

#include "platform/xmldocument.h"
#include "wire/reading.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <variant>
#include <vector>

namespace vexa {

// One group of a buddy-list event.
struct BuddyGroup {
    QString name;
    // Screen names in event order, the user's own included.
    QStringList buddies;
    // The group's buddies were read to the end: only then is its member list known.
    bool listed = false;
};

struct BuddyListEvent {
    std::vector<BuddyGroup> groups;
};

struct PresenceEvent {
    QString name;
    QString state;
};

struct IMEvent {
    QString sender;
    QString message; // HTML as sent
};

struct ChatEvent {
    // What the event asks for: its kind together with the matching data type.
    enum class Action { None, AddUsers, RemoveUsers, Message };

    QString sid;
    QString kind;
    // The chat data's "d3p1:type"; read only for the kinds that have one.
    QString dataType;
    Action action = Action::None;
    // AddUsers and RemoveUsers: the user names of the entries, in order.
    QStringList users;
    // Message: the text and its sender as received.
    QString text;
    QString sender;
};

struct Event {
    std::variant<BuddyListEvent, PresenceEvent, IMEvent, ChatEvent> data;
    // The event gave out here: what was read before stays. A presence, an
    // instant message or a chat message that broke has nothing to apply.
    ReadBreak broke;
};

// A reply repeats a few texts thousands of times (the presence states): each is
// made once and shared. Only the first few kinds are kept, whatever a reply holds.
class RepeatedTexts {
public:
    QString get(const char *utf8);

private:
    static constexpr size_t kKept = 8;
    struct Seen {
        QByteArray utf8;
        QString text;
    };
    std::vector<Seen> m_seen;
};

// Reads an events reply one event at a time, so that each can be applied as
// soon as it is read. When the reply breaks before its events (not XML, no event
// container, no next event address) it has no events and no address.
class EventsReader {
public:
    explicit EventsReader(const QByteArray &content);

    const ReadBreak &broke() const { return m_broke; }
    // The service's own error reply, a whole document whose status code is in
    // the 400s: it has forgotten the session (a restart, its idle time-out),
    // and no fetch of it will ever succeed again. Such a reply also breaks.
    bool endsSession() const { return m_endsSession; }
    const QString &fetchbaseurl() const { return m_fetchbaseurl; }
    // Reads the next event of the four types the client handles into event;
    // false after the last. Other children of the container are passed over unread.
    bool next(Event &event);

private:
    XmlDocument m_doc;
    ReadBreak m_broke;
    bool m_endsSession = false;
    QString m_fetchbaseurl;
    XmlNode::Iterator m_next;
    RepeatedTexts m_states;
    RepeatedTexts m_sids; // of chat rooms: a reply names a few thousands of times
};

} // namespace vexa
