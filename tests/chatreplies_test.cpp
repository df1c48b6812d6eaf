// The readers of the chat host's replies, and the chat events kept while a
// join is under way: plain values in and out, no window and no service.

#include "rooms/heldchatevents.h"
#include "wire/chatreplies.h"

#include <QTest>

using vexa::ChatList;

namespace {

// A list reply with the entries as given: each is the inside of one entry element.
QByteArray listReply(const QByteArray &entries)
{
    // Status code and text come first, then data holding the rooms list. The entries go in
    // unescaped, so a row that wants an ampersand in a value writes "&amp;" itself.
    return "<response><statusCode>200</statusCode><statusText>OK</statusText><data><rooms>" + entries +
           "</rooms></data></response>";
}

// Name first, then id. The "names read by position" row swaps the two elements and still expects
// the first to be taken as the name, so the reader goes by position, not by tag.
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
    // The status word always comes last. An empty list that was read whole gives just "complete",
    // and entries read before a break are still listed, as in "A=1 broken".
    parts << (list.broke ? QStringLiteral("broken") : QStringLiteral("complete"));
    return parts.join(u' ');
}

// Runs steps on a fresh holder: "join ROOM" (a join starts), "keep SID TEXT" (a
// message event; "keep SID *N": N messages "m"; "keep SID N-MiB": one member
// event of N MiB of names), "end SID" ("end" alone: the join failed). Gives
// what keep refused, as "refused TEXT", and the events each end handed back,
// as "SID:TEXT" or "SID:MEMBERS", in order.
QStringList runHolder(const QStringList &steps)
{
    // A fresh holder for each row, so no join or kept event carries over between rows.
    vexa::HeldChatEvents held;
    QStringList out;
    for (const QString &step : steps) {
        const QStringList words = step.split(u' ');
        // A bare "join" passes an empty room name, since value(1) gives an empty string when there
        // is no second word.
        if (words[0] == u"join") {
            held.joinStarted(words.value(1));
            continue;
        }
        if (words[0] == u"end") {
            // Each handed-back event shows its text, or the count of its names when it is a member
            // event: "20-MiB" gives 20 × 1024 = 20480.
            for (const vexa::ChatEvent &e : held.joinEnded(words.value(1)))
                out << e.sid + u':' + (e.users.isEmpty() ? e.text : QString::number(e.users.size()));
            continue;
        }
        // Every other step is a keep, so it needs at least three words: the sid and then the text.
        vexa::ChatEvent event;
        event.sid = words[1];
        event.kind = QStringLiteral("message");
        event.dataType = QStringLiteral("MessageChatEventData");
        event.action = vexa::ChatEvent::Action::Message;
        event.sender = QStringLiteral("Ann");
        event.text = words[2];
        int times = 1;
        // "*999" keeps the one-letter message "m" 999 times and counts how many were refused.
        if (words[2].startsWith(u'*')) {
            event.text = QStringLiteral("m");
            times = words[2].mid(1).toInt();
        } else if (words[2].endsWith(u"-MiB")) {
            event.kind = QStringLiteral("userInRoom");
            event.dataType = QStringLiteral("UserInRoomChatEventData");
            event.action = vexa::ChatEvent::Action::AddUsers;
            event.text.clear();
            event.sender.clear();
            // Padded with 'x' to 512 characters, which is 1 KiB as UTF-16. N MiB is therefore N ×
            // 1024 such names.
            const QString name = QStringLiteral("Listener-").leftJustified(512, u'x'); // 1 KiB
            for (int i = words[2].chopped(4).toInt() * 1024; i > 0; --i)
                event.users << name;
        }
        int refused = 0;
        for (int n = 0; n < times; ++n)
            refused += !held.keep(event);
        // Nothing is written when every keep succeeded. A single keep reports its own text, and a
        // repeated one reports the refusal count.
        if (refused)
            out << (times == 1 ? "refused " + words[2] : QStringLiteral("refused %1").arg(refused));
    }
    return out;
}

} // namespace

class ChatRepliesTest : public QObject {
    Q_OBJECT

private slots:
    void chatList_data();
    void chatList();
    void joinReply_data();
    void joinReply();
    void eventsHeldForAJoin_data();
    void eventsHeldForAJoin();
};

void ChatRepliesTest::chatList_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("expected");

    // Duplicate names stay, in reply order, and "&amp;" is decoded in both the name and the id.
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
    // An entry with an empty name and id is not an entry: the whole list reads as broken.
    QTest::newRow("empty name and id") << listReply("<room><name/><id/></room>") << "broken";
    // Reading stops at the first bad entry, so the good third entry after it is dropped too.
    QTest::newRow("second entry lacks its id")
        << listReply(entry("A", "1") + "<room><name>B</name></room>" + entry("C", "3")) << "A=1 broken";
    QTest::newRow("entry that is only text") << listReply(entry("A", "1") + "loose text") << "A=1 broken";
    QTest::newRow("no list node") << QByteArray("<response><a/><b/><data/></response>") << "broken";
    QTest::newRow("no data node") << QByteArray("<response><a/><b/></response>") << "broken";
    // chopped(12) cuts through the closing tags, leaving the document unterminated.
    QTest::newRow("cut short") << listReply(entry("A", "1")).chopped(12) << "broken";
    QTest::newRow("not XML") << QByteArray("<html><body>502 Bad Gateway") << "broken";
    QTest::newRow("empty") << QByteArray() << "broken";
    // Anything after the root element makes the reply broken, even when the list itself read
    // whole.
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
    // The sid is taken by position, as the first child of the fourth child. That gives "S" here,
    // not the element named chatsid.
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
    // In every row, broke is set exactly when no sid came back.
    QCOMPARE(bool(join.broke), !join.chatsid);
}

void ChatRepliesTest::eventsHeldForAJoin_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");

    // With no join under way, keep refuses, and the later end hands nothing back.
    QTest::newRow("no join under way") << QStringList{"keep chat+1 hi", "end chat+1"} << QStringList{"refused hi"};
    // The sid is matched regardless of letter case. The S9 event is neither refused nor handed
    // back for CHAT+ab.
    QTest::newRow("the room's events, in order, matched by fold")
        << QStringList{"join", "keep chat+Ab one", "keep S9 other", "keep chat+aB two", "end CHAT+ab"}
        << QStringList{"chat+Ab:one", "chat+aB:two"};
    // After a failed join, what was held is dropped: the later end for chat+1 gets nothing.
    QTest::newRow("join failed") << QStringList{"join", "keep chat+1 hi", "end", "end chat+1"} << QStringList{};
    // Starting a join of another room drops the events held for the first.
    QTest::newRow("replaced by another join")
        << QStringList{"join Lobby", "keep chat+1 first", "join Den", "keep chat+1 second", "end chat+1"}
        << QStringList{"chat+1:second"};
    // Once a join has ended, later events are refused rather than held for another end.
    QTest::newRow("nothing kept once ended")
        << QStringList{"join", "end chat+1", "keep chat+1 late", "end chat+1"} << QStringList{"refused late"};
    // A thousand events are kept, however small; no more text than one reply holds.
    QTest::newRow("a thousand events at most")
        << QStringList{"join", "keep chat+1 *999", "keep chat+1 last", "keep chat+1 over", "end chat+1"}
        << QStringList{"refused over"} + QStringList(999, "chat+1:m") + QStringList{"chat+1:last"};
    // The 20 MiB event fits. Another 13 MiB does not, and after that even a small message is
    // refused, because the bound is on total size as well as count.
    QTest::newRow("no more than one reply's size")
        << QStringList{"join", "keep chat+1 20-MiB", "keep chat+1 13-MiB", "keep chat+1 small", "end chat+1"}
        << QStringList{"refused 13-MiB", "refused small", "chat+1:20480"};
    // The same room picked again while its join is under way, letter case aside.
    QTest::newRow("the same room joined again")
        << QStringList{"join Café", "keep chat+1 first", "join CAFÉ", "keep chat+1 second", "end chat+1"}
        << QStringList{"chat+1:first", "chat+1:second"};
    // Joining the same room again keeps the counts already held, so the thousand-event bound spans
    // both joins.
    QTest::newRow("bounds shared across joins of a room")
        << QStringList{"join Den", "keep chat+1 *999", "join den", "keep chat+1 last", "keep chat+1 over", "end chat+1"}
        << QStringList{"refused over"} + QStringList(999, "chat+1:m") + QStringList{"chat+1:last"};
}

void ChatRepliesTest::eventsHeldForAJoin()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    QCOMPARE(runHolder(steps), expected);
}

// A guiless main, so these tests need neither a window nor a display.
QTEST_GUILESS_MAIN(ChatRepliesTest)
#include "chatreplies_test.moc"
