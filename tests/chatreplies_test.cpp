// The chat host's request addresses and the readers of its replies and of chat
// events: bytes in, plain values out, no window and no service.

#include "platform/xmldocument.h"
#include "signin/service.h"
#include "wire/chatreplies.h"
#include "wire/chatrequests.h"

#include <QTest>

using vexa::ChatEvent;
using vexa::ChatList;

namespace {

// A list reply with the entries as given: each is the inside of one entry element.
QByteArray listReply(const QByteArray &entries)
{
    return "<response><statusCode>200</statusCode><statusText>OK</statusText><data><rooms>" + entries +
           "</rooms></data></response>";
}

QByteArray entry(const QByteArray &name, const QByteArray &id)
{
    return "<room><name>" + name + "</name><id>" + id + "</id></room>";
}

// "name=id" per entry, then "complete" or "broken".
QString describe(const ChatList &list)
{
    QStringList parts;
    for (const vexa::ChatListEntry &e : list.entries)
        parts << e.name + u'=' + e.id;
    parts << (list.complete ? QStringLiteral("complete") : QStringLiteral("broken"));
    return parts.join(u' ');
}

QString describe(const ChatEvent &e)
{
    static const char *kinds[] = {"none", "present", "left", "message"};
    QStringList parts{QStringLiteral("sid=") + e.sid, QLatin1String(kinds[int(e.kind)])};
    if (!e.users.isEmpty())
        parts << QStringLiteral("users=") + e.users.join(u',');
    if (e.kind == ChatEvent::Kind::Message)
        parts << QStringLiteral("text=") + e.text << QStringLiteral("from=") + e.from;
    parts << (e.complete ? QStringLiteral("complete") : QStringLiteral("broken"));
    return parts.join(u' ');
}

QByteArray member(const QByteArray &name)
{
    return "<user><userType>aim</userType><aimId>" + name + "</aimId><displayId>" + name + "</displayId></user>";
}

} // namespace

class ChatRepliesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void requests_data();
    void requests();
    void chatList_data();
    void chatList();
    void joinReply_data();
    void joinReply();
    void chatEvent_data();
    void chatEvent();
};

void ChatRepliesTest::initTestCase()
{
    vexa::setServiceHostsForTesting({"http://auth.test:1", "http://session.test:2", "http://chat.test:3"});
}

void ChatRepliesTest::requests_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QByteArray>("expected");

    const QString odd = QString::fromUtf8("a&b=c%d+e f\xC3\xA9");
    const QByteArray oddEncoded = "a%26b%3Dc%25d%2Be%20f%C3%A9";
    QTest::newRow("categories") << vexa::listCategoriesUrl()
                                << QByteArray("http://chat.test:3/chat/listCategories?f=xml");
    QTest::newRow("rooms") << vexa::listRoomsUrl(odd)
                           << "http://chat.test:3/chat/listRooms?f=xml&categoryId=" + oddEncoded;
    QTest::newRow("rooms of an empty id")
        << vexa::listRoomsUrl({}) << QByteArray("http://chat.test:3/chat/listRooms?f=xml&categoryId=");
    QTest::newRow("join") << vexa::createAndJoinChatUrl(odd, odd)
                          << "http://chat.test:3/chat/createAndJoinChat?f=xml&aimsid=" + oddEncoded +
                                 "&roomName=" + oddEncoded;
    QTest::newRow("message") << vexa::sendChatMessageUrl("S1", odd, "<b>")
                             << "http://chat.test:3/chat/sendMessage?f=xml&aimsid=S1&chatsid=" + oddEncoded +
                                    "&message=%3Cb%3E";
    QTest::newRow("message before the join reply")
        << vexa::sendChatMessageUrl("S1", {}, "x")
        << QByteArray("http://chat.test:3/chat/sendMessage?f=xml&aimsid=S1&chatsid=&message=x");
}

void ChatRepliesTest::requests()
{
    QFETCH(QUrl, url);
    QFETCH(QByteArray, expected);
    QCOMPARE(url.toEncoded(), expected);
}

void ChatRepliesTest::chatList_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("expected");

    QTest::newRow("entries in reply order")
        << listReply(entry("Lobby", "1") + entry("Tea &amp; Cake", "a&amp;b 2") + entry("Lobby", "3"))
        << "Lobby=1 Tea & Cake=a&b 2 Lobby=3 complete";
    QTest::newRow("indented reply") << QByteArray("<response>\n <a/>\n <b/>\n <data>\n  <rooms>\n   <room>\n"
                                                  "    <name>Caf\xC3\xA9 Bar</name>\n    <id>7</id>\n   </room>\n"
                                                  "  </rooms>\n </data>\n</response>\n")
                                    << QString::fromUtf8("Café Bar=7 complete");
    QTest::newRow("names read by position")
        << listReply("<room><id>N</id><name>9</name><extra/></room>") << "N=9 complete";
    QTest::newRow("empty list") << listReply("") << "complete";
    QTest::newRow("empty name and id") << listReply("<room><name/><id/></room>") << "broken";
    QTest::newRow("second entry lacks its id")
        << listReply(entry("A", "1") + "<room><name>B</name></room>" + entry("C", "3")) << "A=1 broken";
    QTest::newRow("entry that is only text") << listReply(entry("A", "1") + "loose text") << "A=1 broken";
    QTest::newRow("no list node") << QByteArray("<response><a/><b/><data/></response>") << "broken";
    QTest::newRow("no data node") << QByteArray("<response><a/><b/></response>") << "broken";
    QTest::newRow("cut short") << listReply(entry("A", "1")).chopped(12) << "broken";
    QTest::newRow("not XML") << QByteArray("<html><body>502 Bad Gateway") << "broken";
    QTest::newRow("empty") << QByteArray() << "broken";
    QTest::newRow("two roots") << listReply(entry("A", "1")) + "<x/>"
                               << "broken";
}

void ChatRepliesTest::chatList()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, expected);
    QCOMPARE(describe(vexa::readChatList(reply)), expected);
}

void ChatRepliesTest::joinReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("expected"); // "-" for none

    QTest::newRow("sid") << QByteArray(
                                "<response><a>200</a><b>OK</b><data><chatsid>c&amp;1</chatsid></data></response>")
                         << "c&1";
    QTest::newRow("sid by position only") << QByteArray("<r><x/><y/><z><q>S</q><chatsid>T</chatsid></z></r>") << "S";
    QTest::newRow("empty data") << QByteArray("<response><a/><b/><data/></response>") << "-";
    QTest::newRow("sid element empty") << QByteArray("<response><a/><b/><data><chatsid/></data></response>") << "-";
    QTest::newRow("error page") << QByteArray("<html><head/><body>500</body></html>") << "-";
    QTest::newRow("cut short") << QByteArray("<response><a/><b/><data><chatsid>S</chat") << "-";
    QTest::newRow("not XML") << QByteArray("\x00\xFF garbage", 10) << "-";
}

void ChatRepliesTest::joinReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, expected);
    const std::optional<QString> sid = vexa::readJoinReply(reply);
    QCOMPARE(sid.value_or(QStringLiteral("-")), expected);
}

void ChatRepliesTest::chatEvent_data()
{
    QTest::addColumn<QByteArray>("data"); // the inside of the event's data element
    QTest::addColumn<QString>("expected");

    const QByteArray sidKind = "<chatSid>S1</chatSid><kind>";
    QTest::newRow("in room") << sidKind + "userInRoom</kind><d d3p1:type=\"UserInRoomChatEventData\">" + member("Ann") +
                                    member("BOB") + "</d>"
                             << "sid=S1 present users=Ann,BOB complete";
    QTest::newRow("entered") << sidKind + "userEntered</kind><d d3p1:type=\"UserEnteredChatEventData\">" +
                                    member("Cy") + "</d>"
                             << "sid=S1 present users=Cy complete";
    QTest::newRow("left: the entry's own text")
        << sidKind + "userLeft</kind><d d3p1:type=\"UserLeftChatEventData\"><u>Ann</u><u>Bob</u></d>"
        << "sid=S1 left users=Ann,Bob complete";
    QTest::newRow("message: text, then sender")
        << sidKind + "message</kind><d d3p1:type=\"MessageChatEventData\"><m>&lt;b&gt;hi</m><s>Ann</s></d>"
        << "sid=S1 message text=<b>hi from=Ann complete";
    QTest::newRow("message without sender")
        << sidKind + "message</kind><d d3p1:type=\"MessageChatEventData\"><m>hi</m></d>"
        << "sid=S1 none broken";
    QTest::newRow("kind with another kind's data type")
        << sidKind + "userInRoom</kind><d d3p1:type=\"UserEnteredChatEventData\">" + member("Ann") + "</d>"
        << "sid=S1 none complete";
    QTest::newRow("no data type") << sidKind + "userLeft</kind><d><u>Ann</u></d>"
                                  << "sid=S1 none complete";
    QTest::newRow("kind outside the table")
        << sidKind + "typing</kind><d d3p1:type=\"UserInRoomChatEventData\">" + member("Ann") + "</d>"
        << "sid=S1 none complete";
    QTest::newRow("kinds compare as sent")
        << sidKind + "UserLeft</kind><d d3p1:type=\"UserLeftChatEventData\"><u>Ann</u></d>"
        << "sid=S1 none complete";
    QTest::newRow("members up to the first without a name")
        << sidKind + "userInRoom</kind><d d3p1:type=\"UserInRoomChatEventData\">" + member("Ann") +
               "<user><userType>aim</userType></user>" + member("Cy") + "</d>"
        << "sid=S1 present users=Ann broken";
    QTest::newRow("no members") << sidKind + "userEntered</kind><d d3p1:type=\"UserEnteredChatEventData\"/>"
                                << "sid=S1 present complete";
    QTest::newRow("kind without chat data") << sidKind + "userLeft</kind>"
                                            << "sid=S1 none broken";
    QTest::newRow("no kind") << QByteArray("<chatSid>S1</chatSid>") << "sid=S1 none broken";
    QTest::newRow("no sid") << QByteArray("<chatSid/><kind>userLeft</kind>") << "sid= none broken";
    QTest::newRow("nothing") << QByteArray() << "sid= none broken";
}

void ChatRepliesTest::chatEvent()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, expected);
    const vexa::XmlDocument doc =
        vexa::XmlDocument::parse("<events xmlns:d3p1=\"x\" d3p1:type=\"ChatEvent\"><type>chat</type><eventData>" +
                                 data + "</eventData></events>");
    QCOMPARE(describe(vexa::readChatEvent(doc.documentElement().child(1))), expected);
}

QTEST_GUILESS_MAIN(ChatRepliesTest)
#include "chatreplies_test.moc"
