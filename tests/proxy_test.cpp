// Messages behind a forward proxy: each goes the way the rest of the client
// goes to the same address, through the proxy of the system's settings or
// directly, once, and what the proxy answers is told as from any gateway.

#include "buddyhelpers.h"
#include "clientharness.h"
#include "devservice.h"
#include "forwardproxy.h"

#include "app/app.h"
#include "conversation/frmim.h"
#include "conversation/markup.h"
#include "conversation/messagewindow.h"
#include "platform/controls.h"
#include "rooms/frmchatroom.h"
#include "wire/delivery.h"
#include "wire/requests.h"

#include <QTest>

#include <optional>

using namespace buddytest;
using vexa::Delivery;

namespace {

// A name that only the proxy resolves.
const QString kProxiedHost = QStringLiteral("vexa.internal");
// The wildcard address reaches the local service directly, and, unlike
// 127.0.0.1, is not one that Qt exempts from every proxy.
const QString kDirectHost = QStringLiteral("0.0.0.0");

// Several scripts, an "&", a "+", a "%" and markup characters.
const QString kText = QString::fromUtf8("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xE4\xBD\xA0\xE5\xA5\xBD "
                                        "& \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 1+1 100% <b>");

vexa::MessageWindow *messageWindow(vexa::frmBuddy *b, bool room)
{
    if (room) {
        auto *w = vexa::Window::create<vexa::frmChatroom>();
        w->JoinChat(QStringLiteral("Lobby"), QStringLiteral("lobby"));
        return QTest::qWaitFor([w] { return !w->chatsid.isEmpty(); }, 5000) ? w : nullptr;
    }
    b->buddylist->setRowExpanded(folderRow(b, QStringLiteral("Friends")), true);
    emit b->buddylist->rowDoubleClicked(buddyRow(b, QStringLiteral("BobVexa")));
    const QList<vexa::frmIM *> found = vexa::Window::withTitle<vexa::frmIM>(QStringLiteral("BobVexa"));
    return found.size() == 1 ? found.first() : nullptr;
}

// How many of the messages that reached path carry text.
qsizetype arrived(DevService &service, const QString &path, const QString &text)
{
    qsizetype count = 0;
    for (const RecordedRequest &r : requestsTo(service, path))
        count += r.value(QStringLiteral("message")).contains(vexa::escapeHtml(text));
    return count;
}

// Each row sets the proxy itself, whatever the machine running it has.
void clearProxySettings()
{
    for (const char *name :
         {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"})
        qunsetenv(name);
}

} // namespace

class ProxyTest : public QObject {
    Q_OBJECT

private slots:
    void init() { clearProxySettings(); }
    void cleanup() { clearProxySettings(); }
    void messagesTakeTheSystemsProxy_data();
    void messagesTakeTheSystemsProxy();
};

void ProxyTest::messagesTakeTheSystemsProxy_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("host"); // of the session and chat addresses
    QTest::addColumn<bool>("room");
    QTest::addColumn<QString>("fault"); // what happens once signed in, or how the proxy is set
    QTest::addColumn<int>("told");      // the line shown; -1: none, the message arrived
    QTest::addColumn<int>("taken");     // how many times the service took it

    const int arrivedOnce = -1;
    const int notSent = int(Delivery::NotSent);
    const int maybe = int(Delivery::MaybeNotSent);
    QTest::newRow("http, through the proxy") << "http" << kProxiedHost << false << "" << arrivedOnce << 1;
    QTest::newRow("http, into a room") << "http" << kProxiedHost << true << "" << arrivedOnce << 1;
    QTest::newRow("http, the proxy's credentials")
        << "http" << kProxiedHost << false << "credentials" << arrivedOnce << 1;
    QTest::newRow("http, through a SOCKS5 proxy") << "http" << kProxiedHost << false << "socks5" << arrivedOnce << 1;
    QTest::newRow("https, the proxy's credentials")
        << "https" << kProxiedHost << false << "credentials" << arrivedOnce << 1;
    QTest::newRow("https, through a tunnel") << "https" << kProxiedHost << false << "" << arrivedOnce << 1;
    QTest::newRow("https, certificate no longer trusted")
        << "https" << kProxiedHost << false << "untrusted" << notSent << 0;
    QTest::newRow("proxy down") << "http" << kDirectHost << false << "down" << notSent << 0;
    QTest::newRow("proxy refuses it") << "http" << kDirectHost << true << "refuse" << notSent << 0;
    QTest::newRow("gateway error after it left") << "http" << kProxiedHost << false << "gateway" << maybe << 1;
    QTest::newRow("no_proxy names the host") << "http" << kDirectHost << false << "no_proxy" << arrivedOnce << 1;
}

void ProxyTest::messagesTakeTheSystemsProxy()
{
    QFETCH(QString, scheme);
    QFETCH(QString, host);
    QFETCH(bool, room);
    QFETCH(QString, fault);
    QFETCH(int, told);
    QFETCH(int, taken);
    const bool tls = scheme == QLatin1String("https");

    std::optional<LoopbackCertificate> certificate;
    if (tls) {
        certificate.emplace(true, kProxiedHost);
        QVERIFY2(certificate->error().isEmpty(), qPrintable(certificate->error()));
    }
    ForwardProxy proxy;
    proxy.allowConnect = tls;
    // Percent-encoded in the setting, as a password with an "@" must be.
    const bool credentials = fault == QLatin1String("credentials");
    if (credentials)
        proxy.credentials = "ann:p@ss w\xF6rd"; // in Latin-1, as Qt sends them
    const bool socks = fault == QLatin1String("socks5");
    const QByteArray setting = proxy
                                   .url(credentials ? QStringLiteral("ann:p%40ss%20w%C3%B6rd") : QString(),
                                        socks ? QStringLiteral("socks5") : QStringLiteral("http"))
                                   .toUtf8();
    qputenv("http_proxy", setting);
    qputenv("https_proxy", setting);
    if (fault == QLatin1String("no_proxy"))
        qputenv("no_proxy", host.toUtf8());

    ClientHarness h;
    std::optional<DevService> tlsService;
    if (tls) {
        tlsService.emplace(certificate->certFile(), certificate->keyFile());
        QVERIFY2(tlsService->isRunning(), qPrintable(tlsService->errorString()));
    }
    DevService &s = tls ? *tlsService : h.service();
    const QString port = QString::number(s.port());
    // The sign-in stays on loopback, which no proxy takes.
    vexa::setServiceHostsForTesting({scheme + QStringLiteral("://127.0.0.1:") + port,
                                     scheme + QStringLiteral("://") + host + u':' + port,
                                     scheme + QStringLiteral("://") + host + u':' + port});
    vexa::frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    vexa::MessageWindow *w = messageWindow(b, room);
    QVERIFY(w);

    const QString path = room ? QStringLiteral("/chat/sendMessage") : QStringLiteral("/im/sendIM");
    if (fault == QLatin1String("down"))
        proxy.stop();
    else if (fault == QLatin1String("refuse"))
        proxy.refuse = true;
    else if (fault == QLatin1String("untrusted"))
        certificate.reset();
    else if (fault == QLatin1String("gateway"))
        QVERIFY(s.script(path, "<html><body><h1>502 Bad Gateway</h1></body></html>", 502, 0, "gateway", 1, "message"));
    const QByteArray hostAndPort = host.toUtf8() + ':' + port.toUtf8();
    const qsizetype tunnelsBefore = proxy.seenFor(hostAndPort).size();
    w->EditField1->insertPlainText(kText);
    QTest::keyClick(w->EditField1, Qt::Key_Return);

    const QString echo = QStringLiteral(" AliceVexa : ") + kText + u'\n';
    if (told == -1) {
        QTRY_COMPARE_WITH_TIMEOUT(arrived(s, path, kText), 1, 8000);
        QTest::qWait(300);
        QCOMPARE(w->convo->text(), echo);
    } else {
        const QString line = vexa::MessageWindow::undeliveredText(Delivery(told), kText);
        QTRY_COMPARE_WITH_TIMEOUT(w->convo->text(), echo + line + u'\n', 8000);
    }
    QCOMPARE(arrived(s, path, kText), taken);

    // What the proxy saw of it: the whole address of a plain http message, a
    // tunnel to the host for https or SOCKS5, nothing where the proxy is
    // passed by.
    const QList<ForwardProxy::Seen> forwarded = proxy.seenFor(path.toUtf8() + '?');
    const QList<ForwardProxy::Seen> tunnels = proxy.seenFor(hostAndPort);
    if (fault == QLatin1String("no_proxy")) {
        QCOMPARE(proxy.seen.size(), 0);
    } else if (fault == QLatin1String("down")) {
        QCOMPARE(forwarded.size(), 0);
    } else if (tls || socks) {
        QCOMPARE(forwarded.size(), 0);
        QVERIFY(tunnels.size() > tunnelsBefore);
        QCOMPARE(tunnels.constLast().method, socks ? QByteArray("SOCKS") : QByteArray("CONNECT"));
        QCOMPARE(tunnels.constLast().authorization,
                 credentials ? "Basic " + proxy.credentials.toBase64() : QByteArray());
    } else {
        QList<ForwardProxy::Seen> messages;
        for (const ForwardProxy::Seen &seen : forwarded)
            if (seen.target.contains("message="))
                messages.append(seen);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.at(0).method, QByteArray("GET"));
        QVERIFY2(messages.at(0).target.startsWith("http://" + hostAndPort + path.toUtf8() + '?'),
                 messages.at(0).target.constData());
        QCOMPARE(messages.at(0).authorization, credentials ? "Basic " + proxy.credentials.toBase64() : QByteArray());
    }
}

VEXA_TEST_MAIN(ProxyTest)

#include "proxy_test.moc"
