/*
 * Tests how the client's sign-in and session-start steps react to bad, odd or hostile replies.
 * Each data-driven test scripts one reply on the harness's service, types a username and password,
 * and then checks three things: what the user was told, what the sign-in window kept, and which
 * windows are open. A small local TCP server stands in for the sign-in host when the reply must be
 * a hand-built gzip body. The last test feeds a sign-in reply that holds two data elements and
 * checks which token each step uses.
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

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace signintest;

namespace {

// The only message the user should get when the service itself rejects the credentials.
const QString kIncorrect = QStringLiteral("Incorrect Username or Password");

// Wraps core in depth pairs of tags. For example, depth 2 and core "x" give "<a><a>x</a></a>". At
// depth 50000 that is 350000 bytes of tags, which tests the reply parser against very deep
// nesting.
QByteArray deeplyNested(int depth, const QByteArray &core)
{
    return QByteArray("<a>").repeated(depth) + core + QByteArray("</a>").repeated(depth);
}

// Runs the system gzip tool on data. Here -c writes to standard output and -n leaves out the name
// and timestamp, so the same input gives the same bytes. If gzip is missing or takes longer than 5
// seconds, the result may be empty, which gzipSignInReply checks before using it.
QByteArray gzipped(const QByteArray &data)
{
    QProcess gzip;
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-c"), QStringLiteral("-n")});
    gzip.write(data);
    gzip.closeWriteChannel();
    gzip.waitForFinished(5000);
    return gzip.readAllStandardOutput();
}

// Answers every request with one fixed raw HTTP reply. The development service
// picks its own compression, so a reply that must be gzip comes from here.
class FixedReplyServer {
public:
    // Port 0 lets the system choose a free port; baseUrl reads it back.
    explicit FixedReplyServer(QByteArray reply) : m_reply(std::move(reply))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // Request bytes can arrive in pieces, so they gather per socket until the
                    // blank line that ends the headers. Only then is the fixed reply written and
                    // the connection closed; a request body is never waited for.
                    m_pending[socket] += socket->readAll();
                    if (!m_pending[socket].contains("\r\n\r\n"))
                        return;
                    m_requests.append(m_pending.take(socket));
                    socket->write(m_reply);
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    const QByteArrayList &requests() const { return m_requests; }

private:
    QTcpServer m_server;
    QByteArray m_reply;
    // Partial requests, one per socket still gathering headers; entries are taken out once
    // complete.
    QHash<QTcpSocket *, QByteArray> m_pending;
    // Every complete request, in the order it arrived.
    QByteArrayList m_requests;
};

} // namespace

class SigninRepliesTest : public QObject {
    Q_OBJECT

private slots:
    void hostileSignInReply_data();
    void hostileSignInReply();
    void hostileSessionStartReply_data();
    void hostileSessionStartReply();
    void gzipSignInReply();
    void twoDataElements();
};

void SigninRepliesTest::hostileSignInReply_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("told"); // empty: not a word, as if no reply had come

    const QString unreachable = vexa::frmLogin::unreachableText();
    const QByteArray html = "<html><body><h1>500 Internal Server Error</h1></body></html>";
    const QByteArray gatewayPage("<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>"
                                 "502 Bad Gateway</h1></center>\r\n<hr><center>gateway</center>\r\n</body>\r\n"
                                 "</html>\r\n");
    const QByteArray noToken =
        response("<data><loginId>a</loginId><screenName>A</screenName><sessionSecret>s</sessionSecret></data>");
    // The OK marker and a valid token block are both present but buried 50000 levels deep. The row
    // expects no token and no message.
    const QByteArray deepJunk = deeplyNested(50000, "<statusText>OK</statusText>" + signInData("tok"));

    // The only row that expects kIncorrect: the service answers HTTP 200 with its own refusal
    // code.
    QTest::newRow("wrong password")
        << QByteArray("<response><statusCode>330</statusCode><statusText>Incorrect credentials</statusText>"
                      "</response>")
        << 200 << kIncorrect;
    // Empty, HTML and gateway replies all give the unreachable text, whatever the HTTP status.
    QTest::newRow("empty body") << QByteArray() << 200 << unreachable;
    QTest::newRow("HTML error page") << html << 500 << unreachable;
    QTest::newRow("gateway page, 502") << gatewayPage << 502 << unreachable;
    // Keeps only the first 140 bytes of an otherwise good reply. This row and the ones after it
    // expect no message at all.
    QTest::newRow("truncated with the marker") << response(signInData("tok")).left(140) << 200 << QString();
    QTest::newRow("marker without data") << response({}) << 200 << QString();
    QTest::newRow("data without the token") << noToken << 200 << QString();
    QTest::newRow("deeply nested junk") << deepJunk << 200 << QString();
    QTest::newRow("garbage with the marker")
        << QByteArray("\x01\xff{{<statusText>OK</statusText> <<& data>>") << 200 << QString();
}

// Scripts the sign-in reply, signs in, and waits until the sign-in socket is idle. Waiting for
// that rather than for a message lets rows that expect silence finish too. After that no token may
// be kept, the sign-in window must stay up, and no session start may have been sent.
void SigninRepliesTest::hostileSignInReply()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, told);
    ClientHarness client;
    client.service().script(kSignIn, body, status);
    client.start();
    vexa::frmLogin *login = client.login();
    client.typeSignIn(QStringLiteral("AliceVexa"), QStringLiteral("wonderland"));
    QTRY_VERIFY(!login->sock->busy());

    QCOMPARE(client.modals.messages, told.isEmpty() ? QStringList{} : QStringList{told});
    QVERIFY(login->token.isEmpty());
    QVERIFY(login->isVisible());
    QVERIFY(!vexa::Window::find<vexa::frmAuth>());
    QCOMPARE(requestsTo(client.service(), kStartSession).size(), 0);
}

void SigninRepliesTest::hostileSessionStartReply_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    // What the sign-in window holds afterwards: what was read before the reply gave out.
    QTest::addColumn<QString>("fetchbaseurl");
    QTest::addColumn<QString>("aimsid");
    // What the user is told: only the service's own answer says no session was started.
    QTest::addColumn<QString>("told");

    // Empty string for fields that must stay unset after the reply.
    const QString none;
    const QString noSession = vexa::frmAuth::noSessionText();
    const QString unreachable = vexa::frmLogin::unreachableText();
    const QString sid = QStringLiteral("s1");
    // The same address as in fetchBase, but with &amp; read as &, so the client must decode XML
    // entities.
    const QString address = QStringLiteral("http://127.0.0.1:1/aim/fetchEvents?aimsid=s1&seqNum=0");
    const QByteArray fetchBase =
        "<fetchBaseURL>http://127.0.0.1:1/aim/fetchEvents?aimsid=s1&amp;seqNum=0</fetchBaseURL>";
    const QByteArray html = "<html><body>Service Unavailable</body></html>";
    const QByteArray tokenRefused =
        "<response><statusCode>401</statusCode><statusText>Authentication required</statusText></response>";

    // A refusal read from the service's own XML gives noSession whether HTTP says 200 or 401.
    QTest::newRow("token refused") << tokenRefused << 200 << none << none << noSession;
    QTest::newRow("token refused with HTTP 401") << tokenRefused << 401 << none << none << noSession;
    QTest::newRow("empty body") << QByteArray() << 200 << none << none << unreachable;
    QTest::newRow("gateway page, 502")
        << QByteArray("<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad "
                      "Gateway</h1></center>\r\n</body>\r\n</html>\r\n")
        << 502 << none << none << unreachable;
    QTest::newRow("HTML error page") << html << 500 << none << none << unreachable;
    QTest::newRow("marker without data") << response({}) << 200 << none << none << noSession;
    QTest::newRow("empty event address") << response("<data><fetchBaseURL/><aimsid>s1</aimsid></data>") << 200 << none
                                         << none << noSession;
    // Rows whose reply parses keep whatever was read: here the event address but no aimsid.
    QTest::newRow("event address only") << response("<data>" + fetchBase + "</data>") << 200 << address << none
                                        << noSession;
    QTest::newRow("no myInfo") << response("<data>" + fetchBase + "<aimsid>s1</aimsid></data>") << 200 << address << sid
                               << noSession;
    QTest::newRow("myInfo without the name")
        << response("<data>" + fetchBase + "<aimsid>s1</aimsid><myInfo><state>online</state></myInfo></data>") << 200
        << address << sid << noSession;
    // Dropping the last 20 bytes leaves the document unfinished. Like the malformed row, it
    // expects nothing kept and the unreachable text rather than noSession.
    QTest::newRow("truncated") << response("<data>" + fetchBase + "<aimsid>s1</aimsid>").chopped(20) << 200 << none
                               << none << unreachable;
    QTest::newRow("malformed") << response("<data>" + fetchBase + "<aimsid>s1</data><myInfo></aimsid>") << 200 << none
                               << none << unreachable;
    QTest::newRow("deeply nested junk") << deeplyNested(50000, "<statusText>OK</statusText>") << 200 << none << none
                                        << unreachable;
}

// A session start that gives no session sends the user back to sign in, in
// the client's words; signing in again starts over and reaches the buddy list.
void SigninRepliesTest::hostileSessionStartReply()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, fetchbaseurl);
    QFETCH(QString, aimsid);
    QFETCH(QString, told);
    ClientHarness client;
    // Only the session start is scripted, so the sign-in gets the harness's normal reply and a
    // token. The second attempt later relies on the harness giving its next session start a normal
    // answer.
    client.service().script(kStartSession, body, status);
    client.start();
    vexa::frmLogin *login = client.login();
    client.typeSignIn(QStringLiteral("AliceVexa"), QStringLiteral("wonderland"));

    // Exactly one message, and it must be the one the row expects.
    QTRY_COMPARE(client.modals.messages, QStringList{told});
    // The two texts must differ, or the rows could not tell a refusal from an unreachable service.
    QVERIFY(vexa::frmAuth::noSessionText() != vexa::frmLogin::unreachableText());
    QVERIFY(!login->token.isEmpty());
    QCOMPARE(login->fetchbaseurl, fetchbaseurl);
    QCOMPARE(login->aimsid, aimsid);
    // The user's name is never kept, even in rows whose reply carries myInfo.
    QCOMPARE(login->myusername, QString());
    QVERIFY(login->isVisible());
    // The typed credentials stay in place so that pressing Return can send them again unchanged.
    QCOMPARE(login->txtUsername->text(), QStringLiteral("AliceVexa"));
    QCOMPARE(login->txtPassword->text(), QStringLiteral("wonderland"));
    QVERIFY(!vexa::Window::find<vexa::frmAuth>());
    QVERIFY(!vexa::Window::find<vexa::frmBuddy>());

    // A second sign-in from the same window, which must reach the buddy list.
    QTest::keyClick(login->txtPassword, Qt::Key_Return);
    vexa::frmBuddy *buddy = nullptr;
    QTRY_VERIFY((buddy = vexa::Window::find<vexa::frmBuddy>()) && buddy->isVisible());
    QCOMPARE(buddy->title(), QStringLiteral("AliceVexa"));
    QCOMPARE(requestsTo(client.service(), kStartSession).size(), 2);
    QVERIFY(!login->isVisible());
    // The second attempt must not leave a second auth window behind, and the one that exists is
    // hidden once the buddy list shows.
    QCOMPARE(openWindowCount<vexa::frmAuth>(), 1);
    QVERIFY(!vexa::Window::find<vexa::frmAuth>()->isVisible());
    // The second round adds no message.
    QCOMPARE(client.modals.messages.size(), 1);
}

// The marker is searched in the decoded reply, never in the compressed bytes.
void SigninRepliesTest::gzipSignInReply()
{
    const QByteArray packed = gzipped(response(signInData("gz-token")));
    QVERIFY(!packed.isEmpty());
    // The marker must not appear in the packed bytes, so a sign-in can only succeed if the client
    // decodes the reply first.
    QVERIFY(!packed.contains("<statusText>OK</statusText>"));
    // Content-Length is the compressed size, since that is what goes on the wire.
    FixedReplyServer auth("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Encoding: gzip\r\nContent-Length: " +
                          QByteArray::number(packed.size()) + "\r\nConnection: close\r\n\r\n" + packed);
    ClientHarness client;
    const QString session = client.service().baseUrl();
    // The first host points at the gzip server, the other two at the harness's service.
    vexa::setServiceHostsForTesting({auth.baseUrl(), session, session});
    client.start();
    client.typeSignIn(QStringLiteral("AliceVexa"), QStringLiteral("wonderland"));

    QTRY_COMPARE(client.login()->token, QStringLiteral("gz-token"));
    // The client's request must mention gzip somewhere, in any letter case.
    QVERIFY(auth.requests().first().toLower().contains("gzip"));
    QTRY_COMPARE(requestsTo(client.service(), kStartSession).size(), 1);
    // The session start carries the decoded token in its "a" parameter.
    QCOMPARE(requestsTo(client.service(), kStartSession)[0].value(QStringLiteral("a")), QStringLiteral("gz-token"));
    // The service knows no such token and starts no session; the sign-in itself was taken.
    QVERIFY(!client.modals.messages.contains(kIncorrect));
}

// Each "data" element of the reply is taken in turn: the token ends as the last
// one's, while the session start leaves once, with the first.
void SigninRepliesTest::twoDataElements()
{
    ClientHarness client;
    // Two complete sign-in data blocks in one reply.
    client.service().script(kSignIn, response(signInData("first-token") + signInData("second-token")));
    // Held, so that the window waits as it does for a real token.
    client.service().script(kStartSession, {}, 200, 0, QStringLiteral("hang"));
    client.start();
    vexa::frmLogin *login = client.login();
    client.typeSignIn(QStringLiteral("AliceVexa"), QStringLiteral("wonderland"));
    vexa::frmAuth *auth = nullptr;
    // The assignment keeps the found window for the checks below.
    QTRY_VERIFY(auth = vexa::Window::find<vexa::frmAuth>());
    QTRY_COMPARE(requestsTo(client.service(), kStartSession).size(), 1);

    // The token was overwritten by the second block, yet the single session start went out with
    // the first.
    QCOMPARE(login->token, QStringLiteral("second-token"));
    const QList<RecordedRequest> starts = requestsTo(client.service(), kStartSession);
    QCOMPARE(starts.size(), 1);
    QCOMPARE(starts[0].value(QStringLiteral("a")), QStringLiteral("first-token"));
    QVERIFY(auth->isVisible());
    QVERIFY(!login->isVisible());
    QVERIFY(!vexa::Window::find<vexa::frmBuddy>());
}

VEXA_TEST_MAIN(SigninRepliesTest)

#include "signin_replies_test.moc"
