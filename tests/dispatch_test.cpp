// The events dispatcher fed by scripted replies on the event path: what each
// reply leaves in the tables, and which address the re-armed poll fetches next.
// What the reader makes of every shape of reply is in readers_test.

#include "buddyhelpers.h"
#include "clientharness.h"
#include "devservice.h"

#include "app/app.h"
#include "platform/httpsocket.h"
#include "platform/timer.h"

#include <QElapsedTimer>
#include <QTest>

using namespace buddytest;
using vexa::frmBuddy;

namespace {

// Placeholder for the next event address; reply() swaps it for the marked address before scripting
// the reply, and the last row swaps it for nothing.
const QByteArray kAddress = "@ADDRESS@";

// The tables in one printable line, so a failing row shows what it left.
QString describe(const frmBuddy *b)
{
    QStringList parts{QStringLiteral("rows=") + topTexts(b).join(u',')};
    // budcatz is listed only when it differs from the shown rows, so a matching row stays short.
    if (b->budcatz != topTexts(b))
        parts << QStringLiteral("budcatz=") + b->budcatz.join(u',');
    for (const QString &g : b->budcatz)
        parts << g + u'=' + b->memberList(g);
    // Presence comes from a hash with no fixed order; keys are folded and the list sorted so the
    // expected text is stable.
    QStringList presence;
    for (auto it = b->friendlist.cbegin(); it != b->friendlist.cend(); ++it)
        presence << vexa::foldKey(it.key().text) + u':' + it.value();
    presence.sort();
    parts << QStringLiteral("presence=") + presence.join(u',');
    return parts.join(QStringLiteral("; "));
}

QByteArray truncated(const QByteArray &reply)
{
    // Dropping the last 30 bytes cuts off the reply's closing tags, so the reader cannot finish
    // the document.
    return reply.left(reply.size() - 30);
}

} // namespace

class DispatchTest : public QObject {
    Q_OBJECT

private slots:
    void reply_data();
    void reply();
};

void DispatchTest::reply_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("handled");
    QTest::addColumn<QString>("state");

    const QByteArray bobAway = presenceXml("BobVexa", "away");
    // Alice's own name is dropped whatever its case, so Solo stays as an empty row and only Dave
    // gets presence.
    QTest::newRow("own name in any case")
        << eventsReply(kAddress, buddyListXml({{"Work", {"ALICEVEXA", "DaveVexa"}}, {"Solo", {"aliceVexa"}}})) << true
        << "rows=Work,Solo; Work=DaveVexa; Solo=; presence=davevexa:offline";
    // The second list replaces the first: "friends" matches Friends and keeps the first spelling
    // and place, Bob keeps the online presence set between the lists, and new names start offline.
    QTest::newRow("two buddy lists")
        << eventsReply(
               kAddress,
               buddyListXml({{"Friends", {"BobVexa"}}, {"Work", {"DaveVexa"}}}) + presenceXml("BobVexa", "online") +
                   buddyListXml({{"Work", {"DaveVexa", "EveVexa"}}, {"friends", {"BobVexa"}}, {"New", {"ZoeVexa"}}}))
        << true
        << "rows=Friends,Work,New; Friends=BobVexa; Work=DaveVexa,EveVexa; New=ZoeVexa; "
           "presence=bobvexa:online,davevexa:offline,evevexa:offline,zoevexa:offline";
    QTest::newRow("presence for an unlisted name")
        << eventsReply(kAddress, buddyListXml({{"Friends", {"BobVexa"}}}) + presenceXml("ZedVexa", "online")) << true
        << "rows=Friends; Friends=BobVexa; presence=bobvexa:offline,zedvexa:online";
    // The incomplete event is skipped, but Bob's presence after it in the same reply is still
    // applied.
    QTest::newRow("an event missing a field")
        << eventsReply(kAddress,
                       eventXml("PresenceEvent", "presence", "<userType>aim</userType><aimId>CarolVexa</aimId>") +
                           bobAway)
        << true << "rows=; presence=bobvexa:away";
    QTest::newRow("a buddy list cut short")
        << eventsReply(kAddress, QByteArray(buddyListXml({{"Friends", {"BobVexa"}}}))
                                         .replace("</eventData>", "<group><name>Late</name></group></eventData>") +
                                     bobAway)
        << true << "rows=Friends,Late; Friends=BobVexa; Late=; presence=bobvexa:away";

    const QByteArray listAndBob = buddyListXml({{"Friends", {"BobVexa"}}}) + bobAway;
    // An unhandled reply leaves the tables empty.
    QTest::newRow("truncated") << truncated(eventsReply(kAddress, listAndBob)) << false << "rows=; presence=";
    QTest::newRow("empty next address") << QByteArray(eventsReply(kAddress, listAndBob)).replace(kAddress, "") << false
                                        << "rows=; presence=";
}

void DispatchTest::reply()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, handled);
    QFETCH(QString, state);

    ClientHarness h;
    h.start();
    frmBuddy *b = h.signIn("AliceVexa", "wonderland");
    QVERIFY(b);
    // The first fetch leaves a second after the window opened: it gets the scripted reply.
    const QString marked = session()->fetchbaseurl + QStringLiteral("&mark=next");
    // The address sits inside XML, so it is escaped, with & as &amp;; otherwise the reply would
    // not parse or would name a different address.
    QVERIFY(h.service().script("/aim/fetchEvents", body.replace(kAddress, marked.toHtmlEscaped().toUtf8())));

    QElapsedTimer clock;
    clock.start();
    QList<qint64> departures, ends;
    QString left;
    // Only the first reply's outcome is kept, because later fetches may change the tables again.
    auto ended = [&] {
        if (ends.isEmpty())
            left = describe(b);
        ends << clock.elapsed();
    };
    connect(b->doupdate, &vexa::Timer::action, this, [&] { departures << clock.elapsed(); });
    connect(b->sock, &vexa::HttpSocket::pageReceived, this, ended);
    connect(b->sock, &vexa::HttpSocket::error, this, ended);

    QTRY_VERIFY_WITH_TIMEOUT(departures.size() >= 2, 5000);
    QCOMPARE(left, state);
    // Re-armed after the reply, handled or not, with the period of a first failure at most.
    const qint64 wait = departures[1] - ends[0];
    QVERIFY2(wait >= 900 && wait <= 1700, qPrintable(QString::number(wait)));

    QList<RecordedRequest> fetches;
    QTRY_VERIFY_WITH_TIMEOUT((fetches = requestsTo(h.service(), "/aim/fetchEvents")).size() >= 2, 5000);
    QCOMPARE(fetches[0].value("mark"), QString());
    if (handled) {
        // A handled reply moves the poll to the address it named; seqNum matches because that
        // address is the old one plus a mark.
        QCOMPARE(fetches[1].value("mark"), QStringLiteral("next"));
        QCOMPARE(fetches[1].value("seqNum"), fetches[0].value("seqNum"));
    } else {
        // An unhandled reply leaves the address unchanged, so the same query goes out again.
        QCOMPARE(fetches[1].query, fetches[0].query);
    }
    QCOMPARE(fetches[1].value("f"), QStringLiteral("xml"));
    // The lambdas capture locals by reference, so they are disconnected before those locals go out
    // of scope.
    QObject::disconnect(b->doupdate, nullptr, this, nullptr);
    QObject::disconnect(b->sock, nullptr, this, nullptr);
}

VEXA_TEST_MAIN(DispatchTest)
#include "dispatch_test.moc"
