#pragma once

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

// An events reply. When it breaks (not XML, no event container, no next event
// address) nothing of it applies and the old address stays.
struct EventsReply {
    QString fetchbaseurl;
    // The events of the four types the client handles, in reply order; any
    // other child of the container is passed over unread.
    std::vector<Event> events;
    ReadBreak broke;
};
EventsReply readEventsReply(const QByteArray &content);

} // namespace vexa
