// The event poll through service faults: refused connections, error pages,
// replies cut short and replies that never come. The poll must back off, come
// back, and deliver what was sent meanwhile exactly once. A session the service
// has ended is told once, and the user signs in again without a restart.

#include "buddyhelpers.h"
#include "clientharness.h"
#include "devservice.h"
#include "id3helpers.h"
#include "roomhelpers.h"
#include "serviceclient.h"

#include "app/app.h"
#include "buddies/frmaddbud.h"
#include "conversation/frmim.h"
#include "media/frmmediaplayer.h"
#include "platform/controls.h"
#include "platform/dialogs.h"
#include "platform/httpsocket.h"
#include "platform/timer.h"
#include "rooms/frmchatroom.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace buddytest;
using namespace std::chrono_literals;
using vexa::frmBuddy;
using vexa::frmIM;

namespace {

const QString kFetch = QStringLiteral("/aim/fetchEvents");

// The service's own reply to a fetch of a session it no longer knows.
const QByteArray kExpired =
    "<response><statusCode>461</statusCode><statusText>Invalid or expired session</statusText></response>";

int fetchesOf(DevService &service, const QString &aimsid)
{
    int n = 0;
    for (const RecordedRequest &r : requestsTo(service, kFetch))
        n += r.value(QStringLiteral("aimsid")) == aimsid;
    return n;
}

} // namespace

class FaultsTest : public QObject {
    Q_OBJECT

private slots:
    void pollRecovers_data();
    void pollRecovers();
    void sessionEnded_data();
    void sessionEnded();
    void picksWhileSignedOut_data();
    void picksWhileSignedOut();
};

void FaultsTest::pollRecovers_data()
{
    QTest::addColumn<QString>("mode"); // "refuse" or a script mode
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("failures");

    QTest::newRow("refused") << "refuse" << 0 << QByteArray() << 3;
    // Past the cap the poll still comes back within seconds of the service.
    QTest::newRow("refused past the back-off cap") << "refuse" << 0 << QByteArray() << 5;
    QTest::newRow("500 with an HTML page") << "normal" << 500
                                           << QByteArray("<html><head><title>500 Internal Server Error</title></head>"
                                                         "<body><h1>Internal Server Error</h1></body></html>")
                                           << 3;
    QTest::newRow("dropped mid-reply") << "drop" << 200
                                       << eventsReply("http://127.0.0.1:1/aim/fetchEvents?aimsid=x&seqNum=99",
                                                      imXml("BobVexa", "phantom"))
                                       << 2;
    QTest::newRow("no reply") << "hang" << 200 << QByteArray() << 2;
}

void FaultsTest::pollRecovers()
{
    QFETCH(QString, mode);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, failures);

    ClientHarness h;
    ServiceClient bob(h.service());
    QVERIFY(bob.signIn("BobVexa", "builder"));
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    if (mode == QLatin1String("hang"))
        b->sock->setTransferTimeout(1500ms);

    // The next fetch leaves a second after the list was handled: the fault is in place by then.
    QElapsedTimer clock;
    clock.start();
    QList<qint64> departures, ends;
    connect(b->doupdate, &vexa::Timer::action, this, [&] { departures << clock.elapsed(); });
    connect(b->sock, &vexa::HttpSocket::pageReceived, this, [&] { ends << clock.elapsed(); });
    connect(b->sock, &vexa::HttpSocket::error, this, [&] { ends << clock.elapsed(); });

    QVERIFY(bob.sendIM("AliceVexa", "before the outage"));
    const int lastFailure = 1000 << (failures - 1);
    if (mode == QLatin1String("refuse")) {
        // Covers the failing fetches at about 1, 2, 4, ... s, and is over well before the next one.
        QVERIFY(h.service().refuse(lastFailure + 1500));
    } else {
        QVERIFY(h.service().script("/aim/fetchEvents", body, status, 0, mode, failures));
    }
    QTRY_VERIFY_WITH_TIMEOUT(ends.size() >= 1, 5000);
    // For a refusal Bob cannot reach the service either until it listens again.
    bool sentDuring = false;
    auto sendDuring = [&] { return sentDuring || (sentDuring = bob.sendIM("AliceVexa", "during the outage")); };
    QTRY_VERIFY_WITH_TIMEOUT(sendDuring(), lastFailure + 10000);

    QTRY_VERIFY_WITH_TIMEOUT(departures.size() >= failures + 2, 45000);
    QVERIFY(ends.size() >= failures + 1);
    QStringList waits;
    QStringList expected;
    for (int k = 0; k <= failures; ++k) {
        const qint64 wait = departures[k + 1] - ends[k];
        const int want = k < failures ? std::min(1000 << k, 8000) : 1000;
        expected << QString::number(want);
        waits << (wait >= want * 0.9 && wait <= want * 1.1 + 300 ? QString::number(want) : QString::number(wait));
    }
    QCOMPARE(waits, expected);

    QTRY_VERIFY_WITH_TIMEOUT(vexa::Window::withTitle<frmIM>("BobVexa").size() == 1, 5000);
    frmIM *w = vexa::Window::withTitle<frmIM>("BobVexa").first();
    QTRY_VERIFY_WITH_TIMEOUT(w->convo->text().contains("during the outage"), 5000);
    // One more handled fetch: anything shown twice would be queued by now.
    QVERIFY(waitForNextHandledReply(b));
    QTRY_COMPARE(w->lstMsgQue->listCount(), 0);
    const QString shown = w->convo->text();
    QCOMPARE(shown.count("before the outage"), 1);
    QCOMPARE(shown.count("during the outage"), 1);
    QVERIFY(shown.indexOf("before the outage") < shown.indexOf("during the outage"));
    QVERIFY(!shown.contains("phantom"));
    QCOMPARE(vexa::Window::withTitle<frmIM>("BobVexa").size(), 1);

    if (mode != QLatin1String("refuse")) {
        // Nothing was handled during the outage: every failed fetch and the first good one asked for the same events.
        const QList<RecordedRequest> fetches = requestsTo(h.service(), "/aim/fetchEvents");
        QVERIFY(fetches.size() >= failures + 2);
        for (int k = 1; k <= failures + 1; ++k)
            QCOMPARE(fetches[k].query, fetches[1].query);
    }
    disconnect(b->doupdate, nullptr, this, nullptr);
    disconnect(b->sock, nullptr, this, nullptr);
}

void FaultsTest::sessionEnded_data()
{
    QTest::addColumn<QString>("mode"); // "forget" or a script mode of the next fetch
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ends");

    QTest::newRow("forgotten by the service") << "forget" << 0 << QByteArray() << true;
    QTest::newRow("error reply, HTTP 200") << "normal" << 200 << kExpired << true;
    QTest::newRow("error reply, HTTP 403") << "normal" << 403 << kExpired << true;
    QTest::newRow("502 page") << "normal" << 502
                              << QByteArray("<html><head><title>502 Bad Gateway</title></head><body><center>"
                                            "<h1>502 Bad Gateway</h1></center><hr><center>nginx</center></body>"
                                            "</html>")
                              << false;
    QTest::newRow("error reply cut short") << "drop" << 200 << kExpired << false;
    QTest::newRow("5xx error reply")
        << "normal" << 503
        << QByteArray("<response><statusCode>503</statusCode><statusText>Service temporarily unavailable"
                      "</statusText></response>")
        << false;
}

void FaultsTest::sessionEnded()
{
    QFETCH(QString, mode);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, ends);

    ClientHarness h;
    ServiceClient bob(h.service());
    ServiceClient carol(h.service());
    QVERIFY(bob.signIn("BobVexa", "builder"));
    QVERIFY(carol.signIn("CarolVexa", "p&ss word#1+%"));
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    vexa::frmLogin *login = h.login();
    // A conversation and the room window are open when the session ends.
    QVERIFY(bob.sendIM("AliceVexa", "<html><body>brb</body></html>"));
    QTRY_COMPARE_WITH_TIMEOUT(vexa::Window::withTitle<frmIM>("BobVexa").size(), 1, 5000);
    QPointer<frmIM> toBob = vexa::Window::withTitle<frmIM>("BobVexa").first();
    QPointer<vexa::frmChatroom> room = vexa::Window::instance<vexa::frmChatroom>();
    const QString oldSid = session()->aimsid;
    const int fetchesBefore = fetchesOf(h.service(), oldSid);

    if (mode == QLatin1String("forget"))
        QVERIFY(h.service().forget(oldSid));
    else
        QVERIFY(h.service().script(kFetch, body, status, 0, mode));

    if (!ends) {
        // The faulty fetch and one after it, handled: the poll goes on, and nothing is said.
        QTRY_VERIFY_WITH_TIMEOUT(fetchesOf(h.service(), oldSid) >= fetchesBefore + 2, 8000);
        QVERIFY(waitForNextHandledReply(b));
        QCOMPARE(session()->aimsid, oldSid);
        QVERIFY(b->isVisible());
        QVERIFY(!login->isVisible());
        QVERIFY(room);
        QCOMPARE(h.modals.messages, QStringList());
        return;
    }

    QTRY_COMPARE_WITH_TIMEOUT(h.modals.messages, QStringList{frmBuddy::sessionEndedText()}, 5000);
    QVERIFY(login->isVisible());
    QCOMPARE(login->txtUsername->text(), QStringLiteral("AliceVexa"));
    QCOMPARE(login->txtPassword->text(), QStringLiteral("wonderland"));
    QCOMPARE(vexa::Window::find<frmBuddy>(), b);
    QVERIFY(!b->isVisible());
    QVERIFY(!vexa::Window::find<vexa::frmChatroom>());
    QVERIFY(toBob && toBob->isVisible());
    // Told once, and the ended session is polled no more.
    const int fetchesThen = fetchesOf(h.service(), oldSid);
    QTest::qWait(2500);
    QCOMPARE(fetchesOf(h.service(), oldSid), fetchesThen);
    QCOMPARE(h.modals.messages.size(), 1);
    // What the ended session knew must not outlive it.
    QVERIFY(carol.endSession());
    // A message typed while signed out is neither shown as said nor lost: it
    // waits in the input for the next session.
    QTest::keyClicks(toBob->EditField1, QStringLiteral("back again"));
    QTest::keyClick(toBob->EditField1, Qt::Key_Return);
    QCOMPARE(toBob->EditField1->text(), QStringLiteral("back again"));
    QVERIFY(!toBob->convo->text().contains(QLatin1String("back again")));
    // So does a buddy added meanwhile.
    auto *add = vexa::Window::instance<vexa::frmAddBud>();
    add->EditField1->setText(QStringLiteral("DaveVexa"));
    add->btnAddFren->click();
    QCOMPARE(add->EditField1->text(), QStringLiteral("DaveVexa"));
    QCOMPARE(requestsTo(h.service(), "/buddylist/addBuddy").size(), 0);
    add->close();

    // Signing in again with what the window still holds.
    QTest::keyClick(login->txtPassword, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(b->isVisible(), 5000);
    const QString newSid = session()->aimsid;
    QVERIFY(!newSid.isEmpty() && newSid != oldSid);
    QCOMPARE(vexa::Window::find<frmBuddy>(), b);
    QTRY_VERIFY_WITH_TIMEOUT(fetchesOf(h.service(), newSid) >= 1, 5000);
    QVERIFY(waitForNextHandledReply(b));
    QCOMPARE(topTexts(b), QStringList({"Friends", "Work", "Family"}));
    QCOMPARE(b->budcatz, QStringList({"Friends", "Work", "Family"}));
    QCOMPARE(b->memberList("Friends"), QStringLiteral("BobVexa,CarolVexa"));
    QCOMPARE(b->stateOf("BobVexa"), QStringLiteral("online"));
    QCOMPARE(b->stateOf("CarolVexa"), QStringLiteral("offline"));
    QCOMPARE(b->title(), QStringLiteral("AliceVexa"));
    QVERIFY(fetchesOf(h.service(), newSid) >= 2);
    QCOMPARE(fetchesOf(h.service(), oldSid), fetchesThen);

    // An instant message to the new session opens its window.
    QVERIFY(carol.signIn("CarolVexa", "p&ss word#1+%"));
    QVERIFY(carol.sendIM("AliceVexa", "<html><body>welcome back</body></html>"));
    QTRY_COMPARE_WITH_TIMEOUT(vexa::Window::withTitle<frmIM>("CarolVexa").size(), 1, 5000);
    QTRY_VERIFY(vexa::Window::withTitle<frmIM>("CarolVexa").first()->convo->text().contains("welcome back"));
    // The conversation that stayed open sends with the new session.
    QTest::keyClick(toBob->EditField1, Qt::Key_Return);
    QTRY_VERIFY(toBob->convo->text().contains(QLatin1String("back again")));
    QCOMPARE(toBob->EditField1->text(), QString());
    auto sentBack = [&] {
        for (const RecordedRequest &r : requestsTo(h.service(), "/im/sendIM"))
            if (r.value(QStringLiteral("message")).contains(QLatin1String("back again")))
                return r.value(QStringLiteral("aimsid"));
        return QString();
    };
    QTRY_COMPARE_WITH_TIMEOUT(sentBack(), newSid, 5000);
    QCOMPARE(h.modals.messages.size(), 1);
}

void FaultsTest::picksWhileSignedOut_data()
{
    QTest::addColumn<bool>("song");           // a song in the Media Player, or a room in the room browser
    QTest::addColumn<bool>("endsDuringPick"); // the session ends while the file dialog is open

    QTest::newRow("room in an open browser") << false << false;
    QTest::newRow("song in an open Media Player") << true << false;
    QTest::newRow("song chosen as the session ends") << true << true;
}

void FaultsTest::picksWhileSignedOut()
{
    QFETCH(bool, song);
    QFETCH(bool, endsDuringPick);

    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    DevService &s = h.service();
    vexa::frmLogin *login = h.login();
    const QString oldSid = session()->aimsid;
    const QString path = song ? QStringLiteral("/presence/setStatus") : QStringLiteral("/chat/createAndJoinChat");

    const QString room = QString::fromUtf8("Caf\xC3\xA9 \xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1 & <Friends>");
    QPointer<vexa::frmJoinChat> browser;
    QPointer<vexa::frmMediaPlayer> player;
    if (song) {
        b->menuItem("mnuMediaPlayer")->trigger();
        player = vexa::Window::find<vexa::frmMediaPlayer>();
        QVERIFY(player);
    } else {
        browser = roomtest::browseTo(s, b, room);
        QVERIFY(browser);
    }
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("hoppipolla.mp3"));
    QVERIFY(id3test::writeFile(file, id3test::tag(id3test::frame("TPE1", id3test::textData(0, "Sigur R\xF3s")) +
                                                  id3test::frame("TIT2", id3test::textData(0, "Hopp\xEDpolla")))));
    const QString songText = QString::fromUtf8("Sigur R\xC3\xB3s - Hopp\xC3\xADpolla");
    auto sessionEnded = [&] {
        return s.forget(oldSid) &&
               QTest::qWaitFor([&] { return h.modals.messages == QStringList{frmBuddy::sessionEndedText()}; }, 5000);
    };
    int dialogs = 0;
    vexa::setOpenFileChooser([&] {
        // The poll hears of the ended session while the dialog is open, as a modal loop runs it.
        if (++dialogs == 1 && endsDuringPick)
            (void)sessionEnded();
        return file;
    });
    const auto noChooser = qScopeGuard([] { vexa::setOpenFileChooser({}); });
    auto pick = [&] {
        if (song)
            player->cmdOpen->click();
        else
            QVERIFY(roomtest::clickRow(browser->ListBox2, room));
    };

    if (!endsDuringPick)
        QVERIFY(sessionEnded());
    pick();
    QVERIFY(!session()->hasSession());
    // Nothing opens, nothing is shown as published, and nothing goes out.
    QCOMPARE(dialogs, endsDuringPick ? 1 : 0);
    QVERIFY(!vexa::Window::find<vexa::frmChatroom>());
    if (song) {
        QCOMPARE(player->StaticText1->text(), QStringLiteral("Currently Playing :"));
        QVERIFY(player->isVisible());
    } else {
        QVERIFY(browser && browser->isVisible());
    }
    QTest::qWait(300); // a request sent would have come by now
    QCOMPARE(requestsTo(s, path).size(), 0);

    // Signed in again, the same pick goes out with the new session.
    QTest::keyClick(login->txtPassword, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(b->isVisible(), 5000);
    const QString newSid = session()->aimsid;
    QVERIFY(!newSid.isEmpty() && newSid != oldSid);
    if (!song)
        QVERIFY(s.script("/chat/createAndJoinChat", roomtest::joinReply("chat+1")));
    pick();
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo(s, path).size(), 1, 5000);
    const RecordedRequest sent = requestsTo(s, path).first();
    QCOMPARE(sent.value("aimsid"), newSid);
    if (song) {
        QCOMPARE(sent.value("statusMsg"), songText);
        QCOMPARE(player->StaticText1->text(), "Song : " + songText);
    } else {
        QCOMPARE(sent.value("roomName"), room);
        auto *w = vexa::Window::find<vexa::frmChatroom>();
        QVERIFY(w);
        QCOMPARE(w->title(), room);
        QTRY_COMPARE_WITH_TIMEOUT(w->chatsid, QStringLiteral("chat+1"), 5000);
    }
    QCOMPARE(h.modals.messages.size(), 1);
}

VEXA_TEST_MAIN(FaultsTest)
#include "faults_test.moc"
