#include "wire/events.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace vexa {

namespace {

void readBuddyList(const XmlNode &data, BuddyListEvent &event)
{
    for (XmlNode group : data.children()) {
        XmlNode::Cursor fields(group);
        BuddyGroup &g = event.groups.emplace_back();
        g.name = fields.at(0).text();
        const XmlNode buddies = fields.at(6);
        g.buddies.reserve(buddies.childCount());
        for (XmlNode buddy : buddies.children())
            g.buddies.append(buddy.child(1).text());
        g.listed = true;
    }
}

void readPresence(const XmlNode &data, PresenceEvent &event, RepeatedTexts &states)
{
    XmlNode::Cursor fields(data);
    event.name = fields.at(1).text();
    event.state = states.get(fields.at(3).textRaw());
}

void readIM(const XmlNode &data, IMEvent &event)
{
    event.sender = data.textAt({0, 1});
    event.message = data.textAt({1});
}

void readChat(const XmlNode &data, ChatEvent &event, RepeatedTexts &sids)
{
    using Action = ChatEvent::Action;
    // Rooms send thousands of these in one reply: the known kinds and types are
    // compared as bytes and stored as the table's own texts, without a copy.
    struct Kind {
        const char *kind;
        const char *dataType;
        Action action;
        QString kindText;
        QString dataTypeText;
    };
    static const Kind kKinds[] = {
        {"userInRoom", "UserInRoomChatEventData", Action::AddUsers, QStringLiteral("userInRoom"),
         QStringLiteral("UserInRoomChatEventData")},
        {"userLeft", "UserLeftChatEventData", Action::RemoveUsers, QStringLiteral("userLeft"),
         QStringLiteral("UserLeftChatEventData")},
        {"userEntered", "UserEnteredChatEventData", Action::AddUsers, QStringLiteral("userEntered"),
         QStringLiteral("UserEnteredChatEventData")},
        {"message", "MessageChatEventData", Action::Message, QStringLiteral("message"),
         QStringLiteral("MessageChatEventData")},
    };
    XmlNode::Cursor fields(data);
    event.sid = sids.get(fields.at(0).textRaw());
    const char *kind = fields.at(1).textRaw();
    const auto known = std::find_if(std::begin(kKinds), std::end(kKinds),
                                    [&](const Kind &k) { return std::strcmp(kind, k.kind) == 0; });
    if (known == std::end(kKinds)) {
        event.kind = QString::fromUtf8(kind);
        return;
    }
    event.kind = known->kindText;
    const XmlNode chatData = fields.at(2);
    const char *dataType = chatData.attributeRaw("d3p1:type");
    if (std::strcmp(dataType, known->dataType) != 0) {
        event.dataType = QString::fromUtf8(dataType);
        return;
    }
    event.dataType = known->dataTypeText;
    if (known->action == Action::Message) {
        // A message counts only with its sender.
        event.text = chatData.textAt({0});
        event.sender = chatData.textAt({1});
        event.action = known->action;
        return;
    }
    // The users before a break still count. An entering user is an element of
    // fields, the name at 1; a leaving one is just the name.
    event.action = known->action;
    const bool adding = known->action == Action::AddUsers;
    for (XmlNode entry : chatData.children())
        event.users.append(adding ? entry.child(1).text() : entry.text());
}

void clearChat(ChatEvent &event)
{
    event.sid.clear();
    event.kind.clear();
    event.dataType.clear();
    event.action = ChatEvent::Action::None;
    event.users.clear();
    event.text.clear();
    event.sender.clear();
}

// Reads one "events" child into out; false for a type the client does not handle.
bool readEvent(const XmlNode &element, Event &out, RepeatedTexts &states, RepeatedTexts &sids)
{
    const char *type = element.attributeRaw("d3p1:type");
    if (std::strcmp(type, "BuddyListEvent") == 0)
        out.data.emplace<BuddyListEvent>();
    else if (std::strcmp(type, "PresenceEvent") == 0)
        out.data.emplace<PresenceEvent>();
    else if (std::strcmp(type, "IMEvent") == 0)
        out.data.emplace<IMEvent>();
    else if (std::strcmp(type, "ChatEvent") == 0) {
        // Emptied in place when the last event was one too: rooms send them by
        // the thousand, and the user list keeps its storage.
        if (auto *chat = std::get_if<ChatEvent>(&out.data))
            clearChat(*chat);
        else
            out.data.emplace<ChatEvent>();
    } else
        return false;
    out.broke = readUntilBreak([&] {
        const XmlNode data = element.child(1);
        std::visit(
            [&](auto &event) {
                using T = std::decay_t<decltype(event)>;
                if constexpr (std::is_same_v<T, BuddyListEvent>)
                    readBuddyList(data, event);
                else if constexpr (std::is_same_v<T, PresenceEvent>)
                    readPresence(data, event, states);
                else if constexpr (std::is_same_v<T, IMEvent>)
                    readIM(data, event);
                else
                    readChat(data, event, sids);
            },
            out.data);
    });
    return true;
}

// The status code at the root of a service reply names a refusal by the
// service itself when it lies in the 400s; a 500s code is a passing fault.
bool isRefusal(const XmlNode &root)
{
    const std::optional<int> code = statusCodeOf(root);
    return code && *code >= 400 && *code <= 499;
}

} // namespace

QString RepeatedTexts::get(const char *utf8)
{
    for (const Seen &s : m_seen)
        if (std::strcmp(s.utf8.constData(), utf8) == 0)
            return s.text;
    const QString text = QString::fromUtf8(utf8);
    if (m_seen.size() < kKept)
        m_seen.push_back({QByteArray(utf8), text});
    return text;
}

EventsReader::EventsReader(const QByteArray &content) : m_next{pugi::xml_node()}
{
    XmlNode container;
    m_broke = readUntilBreak([&] {
        m_doc.loadXml(content);
        if (isRefusal(m_doc.documentElement())) {
            m_endsSession = true;
            throw ReplyError(QStringLiteral("the service ended the session"));
        }
        container = m_doc.documentElement().child(2);
        // Anything but text in the address's place (an event, say) reads as
        // empty. Its events must wait for a refetch of the old address, or
        // they would be lost.
        m_fetchbaseurl = container.textAt({1});
        if (m_fetchbaseurl.isEmpty())
            throw ReplyError(QStringLiteral("reply has no next event address"));
    });
    if (m_broke)
        m_fetchbaseurl.clear();
    else
        m_next = container.children().begin();
}

bool EventsReader::next(Event &event)
{
    for (const XmlNode::Iterator end{pugi::xml_node()}; m_next != end;) {
        const XmlNode element = *m_next;
        ++m_next;
        if (element.nameIs("events") && readEvent(element, event, m_states, m_sids))
            return true;
    }
    return false;
}

} // namespace vexa
