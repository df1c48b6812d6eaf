// The event poll through service faults: refused connections, error pages,
// replies cut short and replies that never come. The poll must back off, come
// back, and deliver what was sent meanwhile exactly once.

#include "buddyhelpers.h"
#include "clientharness.h"
#include "devservice.h"
#include "serviceclient.h"

#include "app/app.h"
#include "conversation/frmim.h"
#include "platform/controls.h"
#include "platform/httpsocket.h"
#include "platform/timer.h"

#include <QElapsedTimer>
#include <QTest>

using namespace buddytest;
using namespace std::chrono_literals;
using vexa::frmBuddy;
using vexa::frmIM;

class FaultsTest : public QObject {
    Q_OBJECT

private slots:
    void pollRecovers_data();
    void pollRecovers();
};

void FaultsTest::pollRecovers_data()
{
    QTest::addColumn<QString>("mode"); // "refuse" or a script mode
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("failures");

    QTest::newRow("refused") << "refuse" << 0 << QByteArray() << 3;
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
    if (mode == QLatin1String("refuse")) {
        // Covers the failing fetches at about 1, 2 and 4 s, over before the one at 8 s.
        QVERIFY(h.service().refuse(5000));
    } else {
        QVERIFY(h.service().script("/aim/fetchEvents", body, status, 0, mode, failures));
    }
    QTRY_VERIFY_WITH_TIMEOUT(ends.size() >= 1, 5000);
    // For a refusal Bob cannot reach the service either until it listens again.
    bool sentDuring = false;
    auto sendDuring = [&] { return sentDuring || (sentDuring = bob.sendIM("AliceVexa", "during the outage")); };
    QTRY_VERIFY_WITH_TIMEOUT(sendDuring(), 10000);

    QTRY_VERIFY_WITH_TIMEOUT(departures.size() >= failures + 2, 30000);
    QVERIFY(ends.size() >= failures + 1);
    QStringList waits;
    QStringList expected;
    for (int k = 0; k <= failures; ++k) {
        const qint64 wait = departures[k + 1] - ends[k];
        const int want = k < failures ? 1000 << k : 1000;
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

VEXA_TEST_MAIN(FaultsTest)
#include "faults_test.moc"
