#pragma once

// Shared by the buddy-list, dispatch, conversation and fault tests: a signed-in
// client, the rows of its tree, and events written the way the service writes them.

#include "clientharness.h"
#include "devservice.h"

#include "buddies/frmbuddy.h"
#include "conversation/messagewindow.h"
#include "platform/controls.h"
#include "platform/httpsocket.h"
#include "platform/listbox.h"
#include "platform/pictures.h"
#include "platform/timer.h"
#include "platform/window.h"
#include "signin/frmlogin.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QTest>

namespace buddytest {

using Row = vexa::Listbox::Row;

using vexa::session;

// Starts the client, signs in as AliceVexa and waits until the first events
// reply (the buddy list) is handled.
inline vexa::frmBuddy *signInAlice(ClientHarness &h)
{
    h.start();
    vexa::frmBuddy *b = h.signIn(QStringLiteral("AliceVexa"), QStringLiteral("wonderland"));
    if (b && !QTest::qWaitFor([b] { return !b->budcatz.isEmpty(); }, 5000))
        return nullptr;
    return b;
}

inline Row *folderRow(const vexa::frmBuddy *b, const QString &group)
{
    for (Row *row : b->buddylist->rowsWithText(group))
        if (row->folder)
            return row;
    return nullptr;
}

// The first buddy row shown with this name, under any group.
inline Row *buddyRow(const vexa::frmBuddy *b, const QString &name)
{
    for (Row *row : b->buddylist->rowsWithText(name))
        if (!row->folder)
            return row;
    return nullptr;
}

inline QStringList topTexts(const vexa::frmBuddy *b)
{
    QStringList texts;
    for (int i = 0; i < b->buddylist->listCount(); ++i)
        texts << b->buddylist->list(i);
    return texts;
}

inline QStringList childTexts(const Row *row)
{
    QStringList texts;
    for (const auto &child : row->children)
        texts << child->cells[0];
    return texts;
}

// Every row of the tree, children after their folder, as "text|hidden cell".
inline QStringList treeCells(const vexa::frmBuddy *b)
{
    QStringList out;
    for (int i = 0; i < b->buddylist->listCount(); ++i) {
        const Row *row = b->buddylist->row(i);
        out << row->cells[0] + u'|' + row->cells[1];
        for (const auto &child : row->children)
            out << QStringLiteral("  ") + child->cells[0] + u'|' + child->cells[1];
    }
    return out;
}

// The presence state whose picture a row shows, "" for none, "?" for another picture.
inline QString pictureState(const vexa::frmBuddy *b, const Row *row)
{
    const QPixmap picture = row ? b->buddylist->rowPicture(row) : QPixmap();
    if (picture.isNull())
        return QString();
    for (const char *state : {"online", "offline", "away", "idle", "mobile"})
        if (picture.cacheKey() == vexa::Pictures::forState(QLatin1String(state)).cacheKey())
            return QLatin1String(state);
    return QStringLiteral("?");
}

// Waits until the client has handled the reply of a fetch that left after now.
inline bool waitForNextHandledReply(vexa::frmBuddy *b, int timeoutMs = 5000)
{
    bool departed = false;
    bool handled = false;
    // Connected after the window's own handlers, so these run once the reply is handled.
    const auto c1 = QObject::connect(b->doupdate, &vexa::Timer::action, b, [&] { departed = true; });
    const auto c2 = QObject::connect(b->sock, &vexa::HttpSocket::pageReceived, b, [&] { handled = departed; });
    const bool ok = QTest::qWaitFor([&] { return handled; }, timeoutMs);
    QObject::disconnect(c1);
    QObject::disconnect(c2);
    return ok;
}

// Queues raw events to the client's session and waits until they are handled.
inline bool deliver(ClientHarness &h, vexa::frmBuddy *b, const QByteArray &events)
{
    return h.service().queueRaw(session()->aimsid, events) && waitForNextHandledReply(b);
}

// Waits for texts, queued in that order, to be rendered into the window's
// history one per tick: each appears alone, in order, at least 500 ms after
// the one before (the tick is 700 ms), and leaves the queue as it shows.
// Every row waiting shows at one tick, oldest first, and the queue is empty then.
inline void checkRenderedAtOneTick(vexa::MessageWindow *w, const QStringList &texts)
{
    QTRY_VERIFY_WITH_TIMEOUT(w->convo->text().contains(texts.first()), 2000);
    const QString shown = w->convo->text();
    QCOMPARE(w->lstMsgQue->listCount(), 0);
    qsizetype at = -1;
    for (const QString &t : texts) {
        const qsizetype next = shown.indexOf(t, at + 1);
        QVERIFY2(next > at, qPrintable(t + " in " + shown));
        at = next;
    }
}

// --- events as the service writes them ---

inline QByteArray text(const char *name, const QString &value)
{
    return '<' + QByteArray(name) + '>' + value.toHtmlEscaped().toUtf8() + "</" + QByteArray(name) + '>';
}

inline QByteArray eventXml(const QByteArray &type, const QByteArray &shortType, const QByteArray &data)
{
    return "<events d3p1:type=\"" + type + "\"><type>" + shortType + "</type><eventData>" + data +
           "</eventData></events>";
}

inline QByteArray presenceXml(const QString &name, const QString &state)
{
    return eventXml("PresenceEvent", "presence",
                    text("userType", QStringLiteral("aim")) + text("aimId", name) + text("displayId", name) +
                        text("state", state) + text("onlineTime", QStringLiteral("0")));
}

struct Group {
    QString name;
    QStringList buddies;
};

inline QByteArray buddyListXml(const QList<Group> &groups)
{
    QByteArray data;
    int n = 0;
    for (const Group &g : groups) {
        QByteArray buddies;
        for (const QString &b : g.buddies)
            buddies += "<buddy>" + text("state", QStringLiteral("offline")) + text("aimId", b) + text("displayId", b) +
                       text("userType", QStringLiteral("aim")) + "</buddy>";
        const QString index = QString::number(++n);
        data += "<group>" + text("name", g.name) + text("groupId", index) + text("collapsed", QStringLiteral("false")) +
                text("recent", QStringLiteral("false")) + text("smart", QStringLiteral("false")) +
                text("sortOrder", index) + "<buddies>" + buddies + "</buddies></group>";
    }
    return eventXml("BuddyListEvent", "buddylist", data);
}

inline QByteArray imXml(const QString &sender, const QString &html)
{
    return eventXml("IMEvent", "im",
                    "<source>" + text("userType", QStringLiteral("aim")) + text("aimId", sender) +
                        text("displayId", sender) + text("state", QStringLiteral("online")) + "</source>" +
                        text("message", html) + text("timestamp", QStringLiteral("0")) +
                        text("autoresponse", QStringLiteral("false")));
}

// A whole events reply naming address as the next one.
inline QByteArray eventsReply(const QString &address, const QByteArray &events)
{
    return "<response xmlns:d3p1=\"http://www.w3.org/2001/XMLSchema-instance\"><statusCode>200</statusCode>"
           "<statusText>OK</statusText><data><timeToNextFetch>500</timeToNextFetch>" +
           text("fetchBaseURL", address) + events + "</data></response>";
}

} // namespace buddytest
