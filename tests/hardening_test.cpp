// The event poll against a service that turns hostile or slow: a next event
// address that is not the web's, replies without end, a fetch held open. The
// client must stay small, read nothing local, and poll on once the service
// behaves again.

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
#include <QFile>
#include <QTest>

#include <algorithm>

#include <sys/resource.h>
#include <unistd.h>

using namespace buddytest;
using vexa::frmBuddy;
using vexa::frmIM;
using vexa::HttpSocket;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

constexpr qint64 kMiB = 1 << 20;

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

qint64 peakResidentBytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

// When each events fetch left and how it ended, in ms since the log began.
class PollLog : public QObject {
public:
    explicit PollLog(frmBuddy *b)
    {
        m_clock.start();
        connect(b->doupdate, &vexa::Timer::action, this, [this] { departures << m_clock.elapsed(); });
        connect(b->sock, &HttpSocket::pageReceived, this, [this] { pages << m_clock.elapsed(); });
        connect(b->sock, &HttpSocket::error, this, [this] { errors << m_clock.elapsed(); });
    }
    QList<qint64> departures, pages, errors;

private:
    QElapsedTimer m_clock;
};

// Bob signs in beside the client, to send it messages; then the client signs in as Alice.
frmBuddy *signInAliceAndBob(ClientHarness &h, ServiceClient &bob)
{
    return bob.signIn("BobVexa", "builder") ? signInAlice(h) : nullptr;
}

// The text shown in the conversation with Bob, once its window is open.
QString shownFromBob()
{
    const QList<frmIM *> open = vexa::Window::withTitle<frmIM>(QStringLiteral("BobVexa"));
    return open.isEmpty() ? QString() : open.first()->convo->text();
}

// The event address the client holds, with a mark the service ignores.
QString markedAddress(const char *mark)
{
    return session()->fetchbaseurl + QStringLiteral("&mark=") + QLatin1String(mark);
}

} // namespace

class HardeningTest : public QObject {
    Q_OBJECT

private slots:
    void nonWebAddressKeepsOldOne_data();
    void nonWebAddressKeepsOldOne();
    void replyWithoutEnd_data();
    void replyWithoutEnd();
    void largestBuddyListFits();
    void longPollIsWaitedFor();
};

void HardeningTest::nonWebAddressKeepsOldOne_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("local file") << "file:///etc/hostname?x";
    QTest::newRow("local file in capitals") << "FILE:///etc/hostname?x";
    QTest::newRow("ftp") << "ftp://127.0.0.1:1/aim/fetchEvents?x";
}

void HardeningTest::nonWebAddressKeepsOldOne()
{
    QFETCH(QString, address);
    ClientHarness h;
    ServiceClient bob(h.service());
    frmBuddy *b = signInAliceAndBob(h, bob);
    QVERIFY(b);
    const QString old = session()->fetchbaseurl;
    QVERIFY(h.service().script("/aim/fetchEvents", eventsReply(address, imXml("BobVexa", "from elsewhere"))));
    PollLog log(b);

    QVERIFY(bob.sendIM("AliceVexa", "still here"));
    // The reply naming the address is not handled: the old address is fetched
    // again and brings the message.
    QTRY_VERIFY_WITH_TIMEOUT(shownFromBob().contains("still here"), 10000);
    QCOMPARE(session()->fetchbaseurl.section(u'&', 0, 0), old.section(u'&', 0, 0));
    QVERIFY(!shownFromBob().contains("from elsewhere"));
    const QList<RecordedRequest> fetches = requestsTo(h.service(), "/aim/fetchEvents");
    QVERIFY(fetches.size() >= 3);
    QCOMPARE(fetches[2].query, fetches[1].query);
    QVERIFY(log.departures.size() >= 2 && log.pages.size() >= 2);
    QVERIFY(log.departures[1] - log.pages[0] >= 900);
}

void HardeningTest::replyWithoutEnd_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("endless body") << "endless";
    QTest::newRow("gzip bomb") << "gzipbomb";
}

void HardeningTest::replyWithoutEnd()
{
    QFETCH(QString, mode);
    ClientHarness h;
    ServiceClient bob(h.service());
    frmBuddy *b = signInAliceAndBob(h, bob);
    QVERIFY(b);
    QVERIFY(bob.sendIM("AliceVexa", "after the flood"));

    // Freed memory stays resident a while under the sanitizers: there only a
    // runaway is caught.
    const qint64 allowed = HttpSocket::kMaxReplyBytes * (kSanitized ? 16 : 1) + 8 * kMiB;
    const qint64 before = residentBytes();
    QVERIFY(h.service().script("/aim/fetchEvents", {}, 200, 0, mode, 2));
    PollLog log(b);
    bool runaway = false;
    const bool ended = QTest::qWaitFor(
        [&] {
            runaway = residentBytes() - before > allowed;
            return runaway || shownFromBob().contains("after the flood");
        },
        30000);
    const qint64 grown = peakResidentBytes() - before;
    qInfo("%s: peak resident memory %lld MiB above the start (bound %lld MiB)", qPrintable(mode), grown / kMiB,
          HttpSocket::kMaxReplyBytes / kMiB);
    QVERIFY2(!runaway, "the client kept growing");
    QVERIFY(grown <= allowed);
    QVERIFY(ended);

    // Two failed fetches, each followed by a longer wait, then the same events asked for again.
    QCOMPARE(log.errors.size(), 2);
    QVERIFY(log.departures.size() >= 3);
    QVERIFY(log.departures[1] - log.errors[0] >= 900);
    QVERIFY(log.departures[2] - log.errors[1] >= 1800);
    const QList<RecordedRequest> fetches = requestsTo(h.service(), "/aim/fetchEvents");
    QVERIFY(fetches.size() >= 4);
    QCOMPARE(fetches[2].query, fetches[1].query);
    QCOMPARE(fetches[3].query, fetches[1].query);
    QTRY_COMPARE(shownFromBob().count("after the flood"), 1);
}

void HardeningTest::largestBuddyListFits()
{
    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    QList<Group> groups;
    for (int g = 0; g < 500; ++g) {
        Group group{QStringLiteral("Crowd%1").arg(g), {}};
        for (int i = 0; i < 100; ++i)
            group.buddies << QStringLiteral("Buddy%1").arg(g * 100 + i);
        groups << group;
    }
    const QByteArray reply = eventsReply(markedAddress("big"), buddyListXml(groups));
    qInfo("a 50,000-buddy list reply: %lld bytes (bound %lld)", qint64(reply.size()), HttpSocket::kMaxReplyBytes);
    QVERIFY(reply.size() * 4 <= HttpSocket::kMaxReplyBytes);

    const qsizetype known = b->budcatz.size();
    QVERIFY(h.service().script("/aim/fetchEvents", reply));
    QTRY_COMPARE_WITH_TIMEOUT(b->budcatz.size(), known + 500, 60000);
    QCOMPARE(b->stateOf(QStringLiteral("Buddy49999")), QStringLiteral("offline"));
}

void HardeningTest::longPollIsWaitedFor()
{
    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    QVERIFY(h.service().script("/aim/fetchEvents",
                               eventsReply(markedAddress("held"), imXml("BobVexa", "worth the wait")), 200, 45000));
    PollLog log(b);

    // Held 45 s, then answered: handled like any other reply.
    QTRY_VERIFY_WITH_TIMEOUT(shownFromBob().contains("worth the wait"), 70000);
    QCOMPARE(log.errors.size(), 0);
    QVERIFY(log.pages[0] - log.departures[0] >= 45000);
    // The next fetch uses the address the held reply named.
    auto nextFetchMarked = [&] {
        const QList<RecordedRequest> fetches = requestsTo(h.service(), "/aim/fetchEvents");
        return std::any_of(fetches.cbegin(), fetches.cend(),
                           [](const RecordedRequest &r) { return r.value("mark") == QLatin1String("held"); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(nextFetchMarked(), 5000);

    // A service that sends nothing for a minute has stopped answering, and the
    // poll backs off and goes on.
    QVERIFY(h.service().script("/aim/fetchEvents", {}, 200, 0, QStringLiteral("hang")));
    QTRY_COMPARE_WITH_TIMEOUT(log.errors.size(), 1, 100000);
    const auto next = std::lower_bound(log.departures.cbegin(), log.departures.cend(), log.errors[0]);
    const qint64 held = log.errors[0] - *(next - 1);
    QVERIFY2(held >= 59500 && held <= 90000, qPrintable(QString::number(held)));
    QTRY_VERIFY_WITH_TIMEOUT(log.departures.constLast() > log.errors[0], 5000);
    QVERIFY(log.departures.constLast() - log.errors[0] >= 900);
}

VEXA_TEST_MAIN(HardeningTest)
#include "hardening_test.moc"
