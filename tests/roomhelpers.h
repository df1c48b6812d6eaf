#pragma once

// Shared by the chat-room tests: the room windows of a signed-in client, clicks
// on their lists, and chat replies and events written the way the service writes them.

#include "buddyhelpers.h"

#include "rooms/frmchatroom.h"
#include "rooms/frmjoinchat.h"

namespace roomtest {

using namespace buddytest;

inline QStringList rowTexts(const vexa::Listbox *list)
{
    QStringList texts;
    for (int i = 0; i < list->listCount(); ++i)
        texts << list->list(i);
    return texts;
}

// A click on the row of list showing text, as the window system delivers it.
inline bool clickRow(vexa::Listbox *list, const QString &text)
{
    for (int i = 0; i < list->listCount(); ++i) {
        if (list->list(i) != text)
            continue;
        const QRect r = list->visualRect(list->listModel()->indexOf(list->row(i)));
        if (!r.isValid())
            return false;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
        return true;
    }
    return false;
}

// A category or room list reply.
inline QByteArray listReply(const QList<QPair<QString, QString>> &entries)
{
    QByteArray items;
    for (const auto &[name, id] : entries)
        items += "<item>" + text("name", name) + text("id", id) + "</item>";
    return "<response><statusCode>200</statusCode><statusText>OK</statusText><data><items>" + items +
           "</items></data></response>";
}

// Presses "Chat" on the buddy list, with the category and room lists scripted,
// and clicks the one category; the browser once it lists room, or null.
inline vexa::frmJoinChat *browseTo(DevService &s, vexa::frmBuddy *b, const QString &room)
{
    if (!s.script("/chat/listCategories", listReply({{"Rooms", "c1"}})) ||
        !s.script("/chat/listRooms", listReply({{room, "r1"}})))
        return nullptr;
    b->cmdChat->click();
    auto *browser = vexa::Window::find<vexa::frmJoinChat>();
    if (!browser || !QTest::qWaitFor([&] { return browser->ListBox1->listCount() == 1; }, 5000) ||
        !clickRow(browser->ListBox1, "Rooms") ||
        !QTest::qWaitFor([&] { return browser->ListBox2->listCount() == 1; }, 5000))
        return nullptr;
    return browser;
}

inline QByteArray joinReply(const QString &chatsid)
{
    return "<response><statusCode>200</statusCode><statusText>OK</statusText><data>" + text("chatsid", chatsid) +
           "</data></response>";
}

inline QByteArray chatXml(const QString &sid, const QByteArray &kind, const QByteArray &dataType,
                          const QByteArray &entries)
{
    return eventXml("ChatEvent", "chat",
                    text("chatsid", sid) + "<kind>" + kind + "</kind><chatData d3p1:type=\"" + dataType + "\">" +
                        entries + "</chatData>");
}

inline QByteArray members(const QStringList &names)
{
    QByteArray out;
    for (const QString &n : names)
        out += "<member>" + text("userType", QStringLiteral("aim")) + text("aimId", n) + text("displayId", n) +
               "</member>";
    return out;
}

inline QByteArray inRoomXml(const QString &sid, const QStringList &names)
{
    return chatXml(sid, "userInRoom", "UserInRoomChatEventData", members(names));
}

inline QByteArray enteredXml(const QString &sid, const QStringList &names)
{
    return chatXml(sid, "userEntered", "UserEnteredChatEventData", members(names));
}

inline QByteArray leftXml(const QString &sid, const QStringList &names)
{
    QByteArray entries;
    for (const QString &n : names)
        entries += text("user", n);
    return chatXml(sid, "userLeft", "UserLeftChatEventData", entries);
}

inline QByteArray chatMessageXml(const QString &sid, const QString &from, const QString &html)
{
    return chatXml(sid, "message", "MessageChatEventData", text("message", html) + text("sender", from));
}

} // namespace roomtest
