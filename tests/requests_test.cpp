// Every request address byte for byte as it goes on the wire, with values that
// would cut or change a query if they went in unescaped. Adding a request is one
// row. The sign-in's headers are checked as the service receives them, in
// signin_test.

#include "wire/chatrequests.h"
#include "wire/requests.h"

#include <QTest>

namespace {

// "&" "=" "%" "+" a blank and a non-ASCII letter.
const QString kValue = QStringLiteral("a&b=c%d+e f\u00e9");
const QByteArray kEncoded = "a%26b%3Dc%25d%2Be%20f%C3%A9";
const QByteArray kKey = "Rq5VbX8mTw3HcL2z";

} // namespace

class RequestsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void address_data();
    void address();
};

void RequestsTest::initTestCase()
{
    vexa::setServiceHostsForTesting({QStringLiteral("http://auth.test"), QStringLiteral("http://session.test:8080"),
                                     QStringLiteral("http://chat.test")});
}

void RequestsTest::address_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QByteArray>("expected");
    const QString v = kValue;
    const QByteArray e = kEncoded;

    // Away from this machine the sign-in goes over TLS whatever the host was written with.
    QTest::newRow("sign-in") << vexa::signInUrl(v, v)
                             << "https://auth.test/auth/clientLogin?devId=" + kKey + "&f=xml&s=" + e + "&pwd=" + e;
    QTest::newRow("session start") << vexa::sessionStartUrl(v)
                                   << "http://session.test:8080/aim/startSession?f=xml&k=" + kKey + "&a=" + e +
                                          "&mobile=false&clientName=VexaBrindle&clientVersion=04"
                                          "&events=myInfo,presence,buddylist,typing,im,chat";
    // The event address is the service's own; what is not allowed in an address is escaped, nothing else.
    QTest::newRow("events fetch") << vexa::eventsUrl(
                                         QStringLiteral("http://ev.test/aim/fetchEvents?aimsid=a%26b&seqNum=2 \u00e9"))
                                  << QByteArray("http://ev.test/aim/fetchEvents?aimsid=a%26b&seqNum=2%20%C3%A9&f=xml");
    QTest::newRow("add buddy") << vexa::addBuddyUrl(v, v, v)
                               << "http://session.test:8080/buddylist/addBuddy?f=xml&k=" + kKey + "&aimsid=" + e +
                                      "&buddy=" + e + "&group=" + e;
    QTest::newRow("instant message") << vexa::sendImUrl(v, v, v)
                                     << "http://session.test:8080/im/sendIM?f=xml&k=" + kKey + "&aimsid=" + e +
                                            "&t=" + e + "&message=" + e;
    QTest::newRow("typing stopped") << vexa::typingStoppedUrl(v, v)
                                    << "http://session.test:8080/im/sendIM?f=xml&k=" + kKey + "&aimsid=" + e +
                                           "&t=" + e + "&typingStatus=none";
    QTest::newRow("typing") << vexa::setTypingUrl(v, v)
                            << "http://chat.test/im/setTyping?f=json&aimsid=" + e + "&typingStatus=typing&t=" + e;
    QTest::newRow("status message") << vexa::setStatusUrl(v, v)
                                    << "http://chat.test/presence/setStatus?f=xml&k=" + kKey + "&aimsid=" + e +
                                           "&statusMsg=" + e;
    QTest::newRow("categories") << vexa::listCategoriesUrl()
                                << QByteArray("http://chat.test/chat/listCategories?f=xml");
    QTest::newRow("rooms") << vexa::listRoomsUrl(v) << "http://chat.test/chat/listRooms?f=xml&categoryId=" + e;
    QTest::newRow("rooms of an empty id")
        << vexa::listRoomsUrl({}) << QByteArray("http://chat.test/chat/listRooms?f=xml&categoryId=");
    QTest::newRow("join") << vexa::createAndJoinChatUrl(v, v)
                          << "http://chat.test/chat/createAndJoinChat?f=xml&aimsid=" + e + "&roomName=" + e;
    QTest::newRow("room message") << vexa::sendChatMessageUrl(v, v, v)
                                  << "http://chat.test/chat/sendMessage?f=xml&aimsid=" + e + "&chatsid=" + e +
                                         "&message=" + e;
    // Before the join reply the room has no chat session id yet.
    QTest::newRow("room message before the join reply")
        << vexa::sendChatMessageUrl(v, {}, QStringLiteral("x"))
        << "http://chat.test/chat/sendMessage?f=xml&aimsid=" + e + "&chatsid=&message=x";
}

void RequestsTest::address()
{
    QFETCH(QUrl, url);
    QFETCH(QByteArray, expected);
    QVERIFY(url.isValid());
    QCOMPARE(url.toEncoded(), expected);
}

QTEST_APPLESS_MAIN(RequestsTest)
#include "requests_test.moc"
