/*
 * Drives the client's sign-in flow end to end against a local scripted service, checking which
 * windows appear, which requests reach the service and what those requests carry. Each test builds
 * a ClientHarness, sometimes scripts the service's answer for one path before start(), then acts
 * on the login window by typed keys, clicks or the harness's sign-in helpers. It waits with the
 * QTRY macros for windows or recorded requests. Requests are read back through requestsTo,
 * filtered by the kSignIn, kStartSession and kFetch paths. Each data-driven test pairs a _data
 * slot that adds rows with the slot of the same name that fetches them.
 */
#include "clientharness.h"
#include "signinhelpers.h"

#include "app/app.h"
#include "buddies/frmbuddy.h"
#include "platform/controls.h"
#include "platform/httpsocket.h"
#include "platform/window.h"
#include "signin/frmauth.h"
#include "signin/frmlogin.h"
#include "wire/requests.h"

#include <QElapsedTimer>
#include <QProgressBar>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTest>
#include <QUrlQuery>

using namespace std::chrono_literals;
using namespace signintest;

namespace {

// Sets both fields directly, without key events, so no sign-in starts here; the caller then
// decides whether to submit with Return or with a click.
void fillIn(vexa::frmLogin *login, const QString &name, const QString &password)
{
    login->txtUsername->setText(name);
    login->txtPassword->setText(password);
}

// Every message Qt logs while it lives, passed on to the test's own handler too.
class LogCapture {
public:
    LogCapture()
    {
        // The list is static, so it is cleared on each construction; lines kept from an earlier
        // capture would otherwise reach the password check in serviceOutOfReach.
        s_lines.clear();
        // Keeps the handler that was in place, so the destructor can put it back and handle() can
        // forward to it.
        s_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() { qInstallMessageHandler(s_previous); }
    const QStringList &lines() const { return s_lines; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        s_lines.append(text);
        // Forwarding keeps the test's normal log output while the lines are recorded.
        s_previous(type, context, text);
    }
    // Static because Qt takes a plain function pointer with no object; two captures alive at once
    // would share this one list.
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

// A port that refuses connections for the whole run.
quint16 closedPort()
{
    // A function-local static is built on the first call and kept until the program ends, so every
    // row that asks for it gets the same refusing port.
    static const RefusingPort port;
    return port.port();
}

} // namespace

class SigninTest : public QObject {
    Q_OBJECT

private slots:
    void returnInNameMovesToPassword();
    void signInOpensTheBuddyList_data();
    void signInOpensTheBuddyList();
    void sessionStartWindowWhileWaiting();
    void signInAgainAfterSessionStartFails();
    void wrongPasswordThenRetry();
    void emptyFields_data();
    void emptyFields();
    void passwordWithReservedCharacters();
    void secondPressWins();
    void serviceOutOfReach_data();
    void serviceOutOfReach();
    void signInUrlScheme_data();
    void signInUrlScheme();
    void signInOverTls_data();
    void signInOverTls();
};

void SigninTest::returnInNameMovesToPassword()
{
    ClientHarness client;
    client.start();
    vexa::frmLogin *login = client.login();
    fillIn(login, QStringLiteral("AliceVexa"), QStringLiteral("wonderland"));
    login->txtUsername->setFocus();

    // Return in the name field only moves focus to the password box; the checks below show that no
    // request starts, either locally (sock not busy) or at the service.
    QTest::keyClick(login->txtUsername, Qt::Key_Return);
    QCOMPARE(login->focusWidget(), login->txtPassword);
    QVERIFY(!login->sock->busy());
    QTest::qWait(200); // a request would have reached the service by now
    QCOMPARE(client.service().requests().size(), 0);
}

void SigninTest::signInOpensTheBuddyList_data()
{
    QTest::addColumn<bool>("click");
    QTest::newRow("Return in the password") << false;
    QTest::newRow("press on Login") << true;
}

void SigninTest::signInOpensTheBuddyList()
{
    QFETCH(bool, click);
    ClientHarness client;
    client.start();
    vexa::frmLogin *login = client.login();
    // The service knows the name in another spelling; the window must use the service's.
    fillIn(login, QStringLiteral("alicevexa"), QStringLiteral("wonderland"));
    // The click row presses StaticText1, which stands for the Login press; the other row submits
    // with Return from the password box.
    if (click)
        QTest::mouseClick(login->StaticText1, Qt::LeftButton);
    else
        QTest::keyClick(login->txtPassword, Qt::Key_Return);

    vexa::frmBuddy *buddy = nullptr;
    // The assignment sits inside the condition so that buddy holds the window once QTRY stops
    // retrying.
    QTRY_VERIFY((buddy = vexa::Window::find<vexa::frmBuddy>()) && buddy->isVisible());
    // Timed from the moment the window is seen open; at that moment no events fetch may have
    // reached the service yet.
    QElapsedTimer sinceOpen;
    sinceOpen.start();
    QCOMPARE(requestsTo(client.service(), kFetch).size(), 0);

    // The title uses the service's spelling "AliceVexa", although "alicevexa" was typed.
    QCOMPARE(buddy->title(), QStringLiteral("AliceVexa"));
    QVERIFY(!login->isVisible());
    vexa::frmAuth *auth = vexa::Window::find<vexa::frmAuth>();
    QVERIFY(!auth || !auth->isVisible());
    QCOMPARE(login->myusername, QStringLiteral("AliceVexa"));

    const QList<RecordedRequest> signIns = requestsTo(client.service(), kSignIn);
    QCOMPARE(signIns.size(), 1);
    QCOMPARE(signIns[0].method, QStringLiteral("POST"));
    // The sign-in request itself still carries the name exactly as typed, in the "s" parameter.
    QCOMPARE(signIns[0].value(QStringLiteral("s")), QStringLiteral("alicevexa"));
    const QList<RecordedRequest> starts = requestsTo(client.service(), kStartSession);
    QCOMPARE(starts.size(), 1);
    QVERIFY(!login->token.isEmpty());
    // The token taken from the sign-in reply is what session start sends as "a".
    QCOMPARE(starts[0].value(QStringLiteral("a")), login->token);

    // The fetch URL is the service base, then the fetch path, then a query, and that query's
    // aimsid must match the session's.
    QVERIFY(login->fetchbaseurl.startsWith(client.service().baseUrl() + kFetch + QLatin1Char('?')));
    QVERIFY(!login->aimsid.isEmpty());
    QCOMPARE(QUrlQuery(QUrl(login->fetchbaseurl)).queryItemValue(QStringLiteral("aimsid")), login->aimsid);

    // The first fetch waits a poll period after the window opens.
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo(client.service(), kFetch).size(), 1, 3000);
    // 800 ms at the least shows the fetch waited out a poll period instead of firing at once; the
    // 2500 ms ceiling leaves slack under the 3000 ms wait above.
    QVERIFY2(sinceOpen.elapsed() >= 800, qPrintable(QString::number(sinceOpen.elapsed())));
    QVERIFY2(sinceOpen.elapsed() < 2500, qPrintable(QString::number(sinceOpen.elapsed())));
    const RecordedRequest fetch = requestsTo(client.service(), kFetch).first();
    QCOMPARE(fetch.value(QStringLiteral("aimsid")), login->aimsid);
    QCOMPARE(fetch.value(QStringLiteral("f")), QStringLiteral("xml"));
    // A successful sign-in shows no dialog at all.
    QVERIFY(client.modals.messages.isEmpty());
}

void SigninTest::sessionStartWindowWhileWaiting()
{
    ClientHarness client;
    // Session start is scripted with mode "hang", so it stays unanswered and the client remains on
    // the waiting window.
    client.service().script(kStartSession, {}, 200, 0, QStringLiteral("hang"));
    client.start();
    vexa::frmLogin *login = client.login();
    fillIn(login, QStringLiteral("AliceVexa"), QStringLiteral("wonderland"));
    QTest::keyClick(login->txtPassword, Qt::Key_Return);

    vexa::frmAuth *auth = nullptr;
    QTRY_VERIFY((auth = vexa::Window::find<vexa::frmAuth>()) && auth->isVisible());
    QTRY_COMPARE(requestsTo(client.service(), kStartSession).size(), 1);
    QVERIFY(!login->isVisible());
    QVERIFY(!vexa::Window::find<vexa::frmBuddy>());
    // The waiting window shows a fixed text, a progress bar at 50 and a non-empty logo.
    QCOMPARE(auth->StaticText1->text(), QStringLiteral("Doing Auth Stuff"));
    QCOMPARE(auth->ProgressBar1->value(), 50);
    QVERIFY(!auth->cnvLogo->pixmap().isNull());
}

// The failed session-start window goes; the one made by signing in again
// must open the buddy list just the same.
void SigninTest::signInAgainAfterSessionStartFails()
{
    ClientHarness client;
    // Session start answers 503 with a dropped reply; the client must report the service as
    // unreachable.
    client.service().script(kStartSession, "<html><body>busy</body></html>", 503, 0, QStringLiteral("drop"));
    client.start();
    client.typeSignIn(QStringLiteral("AliceVexa"), QStringLiteral("wonderland"));
    // Exactly one message, then the login window returns with no waiting window or buddy list left
    // over.
    QTRY_COMPARE(client.modals.messages, QStringList{vexa::frmLogin::unreachableText()});
    QTRY_VERIFY(client.login()->isVisible());
    QVERIFY(!vexa::Window::find<vexa::frmAuth>());
    QVERIFY(!vexa::Window::find<vexa::frmBuddy>());

    vexa::frmBuddy *buddy = client.signIn(QStringLiteral("AliceVexa"), QStringLiteral("wonderland"));
    QVERIFY(buddy);
    QVERIFY(buddy->isVisible());
    // openWindowCount counts open windows of this type, so a leftover window from the failed
    // attempt would make this 2.
    QCOMPARE(openWindowCount<vexa::frmBuddy>(), 1);
}

void SigninTest::wrongPasswordThenRetry()
{
    ClientHarness client;
    client.start();
    vexa::frmLogin *login = client.login();
    fillIn(login, QStringLiteral("AliceVexa"), QStringLiteral("looking-glass"));
    QTest::keyClick(login->txtPassword, Qt::Key_Return);

    // A wrong password yields this one message, and the flow stops before session start: the token
    // stays empty and no start request is recorded.
    QTRY_COMPARE(client.modals.messages, QStringList{QStringLiteral("Incorrect Username or Password")});
    QVERIFY(login->isVisible());
    QVERIFY(login->token.isEmpty());
    QVERIFY(!vexa::Window::find<vexa::frmAuth>());
    QCOMPARE(requestsTo(client.service(), kStartSession).size(), 0);

    QVERIFY(client.signIn(QStringLiteral("AliceVexa"), QStringLiteral("wonderland")));
    // The successful retry adds no message, so the count stays at the one from the failed attempt.
    QCOMPARE(client.modals.messages.size(), 1);
}

void SigninTest::emptyFields_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QStringList>("messages");
    const QString noName = QStringLiteral("You need to enter a username in the username box!");
    const QString noPassword = QStringLiteral("You need to enter a password in the password box!");
    QTest::newRow("no name") << QString() << QStringLiteral("wonderland") << QStringList{noName};
    QTest::newRow("no password") << QStringLiteral("AliceVexa") << QString() << QStringList{noPassword};
    // With both fields empty, both messages appear, the name message first.
    QTest::newRow("neither") << QString() << QString() << QStringList{noName, noPassword};
}

void SigninTest::emptyFields()
{
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QStringList, messages);
    ClientHarness client;
    client.start();
    client.typeSignIn(name, password);

    QTRY_COMPARE(client.modals.messages, messages);
    // Empty fields are rejected locally: the socket never becomes busy and the service records
    // nothing.
    QVERIFY(!client.login()->sock->busy());
    QVERIFY(client.login()->isVisible());
    QTest::qWait(200); // a request would have reached the service by now
    QCOMPARE(client.service().requests().size(), 0);
}

// Every value is percent-encoded: a "+" left bare would arrive as a blank, "&" and
// "#" would cut the password short.
void SigninTest::passwordWithReservedCharacters()
{
    ClientHarness client;
    client.start();
    // Holds each character that query syntax treats specially: "&", space, "#", "+" and "%".
    const QString password = QStringLiteral("p&ss word#1+%");
    vexa::frmBuddy *buddy = client.signIn(QStringLiteral("CarolVexa"), password);
    QVERIFY(buddy);
    QCOMPARE(buddy->title(), QStringLiteral("CarolVexa"));
    const QList<RecordedRequest> signIns = requestsTo(client.service(), kSignIn);
    QCOMPARE(signIns.size(), 1);
    // Decoded by the service, the value must equal the password exactly.
    QCOMPARE(signIns[0].value(QStringLiteral("pwd")), password);
    // The raw target must end with pwd as its last parameter, encoded as & to %26, space to %20, #
    // to %23, + to %2B and % to %25.
    QVERIFY2(signIns[0].target.endsWith(QLatin1String("&pwd=p%26ss%20word%231%2B%25")), qPrintable(signIns[0].target));
    QCOMPARE(signIns[0].value(QStringLiteral("devId")), QStringLiteral("Rq5VbX8mTw3HcL2z"));
    QCOMPARE(signIns[0].value(QStringLiteral("f")), QStringLiteral("xml"));
    // The six headers: five of the client's own, and the encodings the transport decodes.
    const QList<QPair<QByteArray, QByteArray>> headers{{"Accept", "*/*"},
                                                       {"User-Agent", "VexaPellmark Mobile"},
                                                       {"Connection", "keep-alive"},
                                                       {"Content-Type", "application/xml"},
                                                       {"Content-Length", "0"}};
    for (const auto &[name, value] : headers)
        QCOMPARE(signIns[0].header(name), value);
    // Only "gzip" is required, since the transport may list further encodings beside it.
    QVERIFY2(signIns[0].header("Accept-Encoding").contains("gzip"), signIns[0].header("Accept-Encoding").constData());
}

// A second press while the first sign-in is out: both requests leave, the first
// exchange is dropped and only the second reply counts.
void SigninTest::secondPressWins()
{
    ClientHarness client;
    const QByteArray stale = "<response><statusCode>200</statusCode><statusText>OK</statusText><data><loginId/>"
                             "<screenName/><sessionSecret/><token><expiresIn/><a>stale-token</a></token></data>"
                             "</response>";
    // The 600 ms wait below is set to outlast the 400 given here, so the stale reply has arrived
    // by the time the checks run.
    client.service().script(kSignIn, stale, 200, 400);
    client.start();
    vexa::frmLogin *login = client.login();
    fillIn(login, QStringLiteral("AliceVexa"), QStringLiteral("wonderland"));
    QTest::keyClick(login->txtPassword, Qt::Key_Return);
    // Waiting until the first request reaches the service makes sure the second press happens
    // while the first sign-in is still out.
    QTRY_COMPARE(requestsTo(client.service(), kSignIn).size(), 1);
    QTest::keyClick(login->txtPassword, Qt::Key_Return);

    QTRY_VERIFY(vexa::Window::find<vexa::frmBuddy>());
    QTest::qWait(600); // past the time the first reply would have come
    QCOMPARE(requestsTo(client.service(), kSignIn).size(), 2);
    const QList<RecordedRequest> starts = requestsTo(client.service(), kStartSession);
    QCOMPARE(starts.size(), 1);
    // The token in use comes from the second reply; the stale one never reaches session start.
    QVERIFY(login->token != QLatin1String("stale-token"));
    QCOMPARE(starts[0].value(QStringLiteral("a")), login->token);
    QVERIFY(!vexa::Window::find<vexa::frmAuth>() || !vexa::Window::find<vexa::frmAuth>()->isVisible());
    // Two presses still leave a single buddy list.
    QCOMPARE(openWindowCount<vexa::frmBuddy>(), 1);
}

void SigninTest::serviceOutOfReach_data()
{
    QTest::addColumn<QString>("mode"); // "" : nothing listens
    QTest::addColumn<int>("status");
    // An empty mode points all hosts at a refusing port; the other rows script the sign-in path to
    // hang, close or drop.
    QTest::newRow("nothing listening") << "" << 200;
    QTest::newRow("no answer") << "hang" << 200;
    QTest::newRow("connection closed") << "close" << 200;
    QTest::newRow("reply cut short") << "drop" << 200;
    QTest::newRow("error page cut short") << "drop" << 503;
}

void SigninTest::serviceOutOfReach()
{
    QFETCH(QString, mode);
    QFETCH(int, status);
    const QString password = QStringLiteral("Sesame-4711");
    LogCapture log;
    ClientHarness client;
    if (mode.isEmpty()) {
        const QString nowhere = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
        // All three service hosts point at the same refusing port, so the first connection fails.
        vexa::setServiceHostsForTesting({nowhere, nowhere, nowhere});
    } else {
        // Qt sends a request again by itself when a connection closes before any reply.
        client.service().script(kSignIn, "<response><statusText>OK</statusText></response>", status, 0, mode, 5);
    }
    client.start();
    // A 300 ms transfer timeout makes the hanging rows fail well inside the 5000 ms wait below.
    client.login()->sock->setTransferTimeout(300ms);
    client.typeSignIn(QStringLiteral("AliceVexa"), password);

    QTRY_COMPARE_WITH_TIMEOUT(client.modals.messages, QStringList{vexa::frmLogin::unreachableText()}, 5000);
    // Pins the wording the user sees, not only that some message came up.
    QVERIFY(vexa::frmLogin::unreachableText().contains(QLatin1String("could not be reached")));
    QVERIFY(client.login()->isVisible());
    QVERIFY(!vexa::Window::find<vexa::frmAuth>());
    // The password must appear in no log line and no dialog, neither plain nor with its hyphen
    // percent-encoded.
    for (const QString &line : log.lines() + client.modals.messages)
        QVERIFY2(!line.contains(password) && !line.contains(QLatin1String("Sesame%2D4711")), qPrintable(line));
}

void SigninTest::signInUrlScheme_data()
{
    QTest::addColumn<QString>("auth");
    QTest::addColumn<QString>("expected"); // scheme://host[:port] the request goes to
    // Remote hosts move from http to https, and the default port 80 is dropped along the way;
    // loopback hosts (127.x, localhost, ::1) keep their scheme; https always stays https.
    const struct {
        const char *tag;
        const char *auth;
        const char *expected;
    } cases[] = {
        {"remote http", "http://vexa.example.com", "https://vexa.example.com"},
        {"remote http, port 80", "http://vexa.example.com:80", "https://vexa.example.com"},
        {"remote http, own port", "http://vexa.example.com:8080", "https://vexa.example.com:8080"},
        {"remote https", "https://vexa.example.com", "https://vexa.example.com"},
        {"remote address", "http://192.0.2.7:47810", "https://192.0.2.7:47810"},
        {"loopback look-alike", "http://localhost.example.com", "https://localhost.example.com"},
        {"127.0.0.1", "http://127.0.0.1:47810", "http://127.0.0.1:47810"},
        {"127.0.0.2", "http://127.0.0.2:47810", "http://127.0.0.2:47810"},
        {"localhost", "http://localhost:47810", "http://localhost:47810"},
        {"::1", "http://[::1]:47810", "http://[::1]:47810"},
        {"loopback https", "https://127.0.0.1:47811", "https://127.0.0.1:47811"},
    };
    for (const auto &c : cases)
        QTest::newRow(c.tag) << QString::fromLatin1(c.auth) << QString::fromLatin1(c.expected);
}

void SigninTest::signInUrlScheme()
{
    QFETCH(QString, auth);
    QFETCH(QString, expected);
    const vexa::ServiceHosts saved = vexa::serviceHosts();
    // The guard restores the saved hosts even when a QCOMPARE returns early, so later tests see
    // the originals.
    auto restore = qScopeGuard([&] { vexa::setServiceHostsForTesting(saved); });
    // Only the sign-in host changes; session and chat keep the saved values.
    vexa::setServiceHostsForTesting({auth, saved.session, saved.chat});

    const QUrl url = vexa::signInUrl(QStringLiteral("Alice Vexa"), QStringLiteral("a+b&c"));
    QVERIFY(url.isValid());
    QCOMPARE(url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toString(), expected);
    QCOMPARE(url.path(), kSignIn);
    const QUrlQuery query(url);
    // FullyDecoded reverses every escape, so the space in the name and the "+" and "&" in the
    // password must come back unchanged.
    QCOMPARE(query.queryItemValue(QStringLiteral("s"), QUrl::FullyDecoded), QStringLiteral("Alice Vexa"));
    QCOMPARE(query.queryItemValue(QStringLiteral("pwd"), QUrl::FullyDecoded), QStringLiteral("a+b&c"));
}

void SigninTest::signInOverTls_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::newRow("trusted certificate") << true;
    QTest::newRow("unknown certificate") << false;
}

void SigninTest::signInOverTls()
{
    QFETCH(bool, trusted);
    const LoopbackCertificate certificate(trusted);
    // An empty error means the certificate and key files were written and can be used.
    QVERIFY2(certificate.error().isEmpty(), qPrintable(certificate.error()));

    ClientHarness client;
    DevService tls(certificate.certFile(), certificate.keyFile());
    const QString base = QStringLiteral("https://127.0.0.1:%1").arg(tls.port());
    QCOMPARE(tls.baseUrl(), base);
    // Every service host points at the TLS service on loopback, so the whole sign-in goes over
    // https.
    vexa::setServiceHostsForTesting({base, base, base});
    client.start();
    client.typeSignIn(QStringLiteral("AliceVexa"), QStringLiteral("wonderland"));

    if (trusted) {
        vexa::frmBuddy *buddy = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(buddy = vexa::Window::find<vexa::frmBuddy>(), 5000);
        QCOMPARE(buddy->title(), QStringLiteral("AliceVexa"));
        QCOMPARE(client.modals.messages, QStringList{});
        QVERIFY(client.login()->fetchbaseurl.startsWith(base));
        QCOMPARE(requestsTo(tls, kSignIn).size(), 1);
        // The first events fetch also goes to the TLS service, within its 3000 ms window.
        QTRY_VERIFY_WITH_TIMEOUT(!requestsTo(tls, kFetch).isEmpty(), 3000);
    } else {
        QTRY_COMPARE(client.modals.messages, QStringList{vexa::frmLogin::unreachableText()});
        QVERIFY(!vexa::Window::find<vexa::frmAuth>());
        // With an unknown certificate the client gives up before any request is recorded and shows
        // the unreachable message.
        QCOMPARE(tls.requests().size(), 0);
    }
}

VEXA_TEST_MAIN(SigninTest)

#include "signin_test.moc"
