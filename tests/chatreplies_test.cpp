// The readers of the chat host's replies: bytes in, plain values out, no
// window and no service.

#include "wire/chatreplies.h"

#include <QTest>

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
    parts << (list.broke ? QStringLiteral("broken") : QStringLiteral("complete"));
    return parts.join(u' ');
}

} // namespace

class ChatRepliesTest : public QObject {
    Q_OBJECT

private slots:
    void chatList_data();
    void chatList();
    void joinReply_data();
    void joinReply();
};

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
    const vexa::JoinReply join = vexa::readJoinReply(reply);
    QCOMPARE(join.chatsid.value_or(QStringLiteral("-")), expected);
    QCOMPARE(bool(join.broke), !join.chatsid);
}

QTEST_GUILESS_MAIN(ChatRepliesTest)
#include "chatreplies_test.moc"
