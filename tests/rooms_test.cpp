// The room browser and the chat-room window of a client signed in as AliceVexa:
// browsing, joining, the member list, talking, and hostile replies. The chat
// host's replies are scripted where a test needs them exact or held back.

#include "roomhelpers.h"

#include "serviceclient.h"

#include "app/app.h"
#include "buddies/frmaddbud.h"
#include "conversation/frmim.h"
#include "conversation/markup.h"
#include "platform/controls.h"
#include "platform/text.h"
#include "platform/xmldocument.h"
#include "wire/url.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrlQuery>
#include <QWindow>

#include <optional>

using namespace roomtest;
using vexa::frmBuddy;
using vexa::frmChatroom;
using vexa::frmJoinChat;

namespace {

const QColor kRed(0xFF, 0, 0);
const QColor kBlue(0, 0, 0xFF);
const QColor kBlack(0, 0, 0);
// The service's reply to a room message it took.
const QByteArray kTaken("<response><statusCode>200</statusCode><statusText>OK</statusText><data><msgId>7e21"
                        "</msgId></data></response>");

// The colour of the first stretch of the text area holding needle; invalid when none does.
QColor colourOf(const QPlainTextEdit *area, const QString &needle)
{
    for (QTextBlock block = area->document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().text().contains(needle))
                return it.fragment().charFormat().foreground().color();
    return {};
}

frmJoinChat *pressChat(frmBuddy *b)
{
    b->cmdChat->click();
    return vexa::Window::find<frmJoinChat>();
}

// Picks room through a new browser, with scripted lists and the given join
// reply; returns the room window as the click leaves it.
frmChatroom *chooseRoom(ClientHarness &h, frmBuddy *b, const QString &room, const QByteArray &join, int status = 200,
                        int delayMs = 0, const QString &mode = QStringLiteral("normal"))
{
    if (!h.service().script("/chat/createAndJoinChat", join, status, delayMs, mode))
        return nullptr;
    frmJoinChat *browser = browseTo(h.service(), b, room);
    if (!browser || !clickRow(browser->ListBox2, room))
        return nullptr;
    return vexa::Window::find<frmChatroom>();
}

// Joins room and waits for the join reply to be handled.
frmChatroom *joinRoom(ClientHarness &h, frmBuddy *b, const QString &room, const QString &sid)
{
    frmChatroom *w = chooseRoom(h, b, room, joinReply(sid));
    if (!w || !QTest::qWaitFor([&] { return w->chatsid == sid; }, 5000))
        return nullptr;
    return w;
}

// The room messages the service got, each as "chatsid: text".
QStringList roomMessages(DevService &s)
{
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    QStringList said;
    for (const RecordedRequest &r : requestsTo(s, "/chat/sendMessage"))
        said << r.value("chatsid") + ": " + r.value("message").remove(tag);
    return said;
}

// Counts the exchanges a socket has ended, answered or failed. Made before the
// reply can come; the socket's own handler has run by the time one counts.
struct ExchangesEnded {
    explicit ExchangesEnded(vexa::HttpSocket *socket)
        : answered(socket, &vexa::HttpSocket::pageReceived), failed(socket, &vexa::HttpSocket::error)
    {
    }
    qsizetype count() const { return answered.size() + failed.size(); }

    QSignalSpy answered;
    QSignalSpy failed;
};

void typeAndSend(vexa::MessageWindow *w, const QString &text)
{
    QTest::keyClicks(w->EditField1, text);
    QTest::keyClick(w->EditField1, Qt::Key_Return);
}

} // namespace

class RoomsTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void browserListsCategoriesAndRooms();
    void roomClickJoins();
    void membersComeAndGo();
    void joiningAnotherRoomStartsClean();
    void messagesTypedWhileJoining_data();
    void messagesTypedWhileJoining();
    void eventsBeforeJoinReply_data();
    void eventsBeforeJoinReply();
    void windowsShownAgainComeToFront();
    void chatAsksAgainAfterFailedCategories_data();
    void chatAsksAgainAfterFailedCategories();
    void withoutBuddyList();
    void talking();
    void queuedMessagesRenderAtOneTick();
    void quickSecondMessage_data();
    void quickSecondMessage();
    void hostileChatEvents_data();
    void hostileChatEvents();
    void hostileListAndJoinReplies_data();
    void hostileListAndJoinReplies();
    void twoUsersInOneRoom();
    void roomNameShownWhole();
    void leavingNameFoldsAsListed();
    void namesShownAsText();
};

void RoomsTest::cleanup()
{
    vexa::Window::closeAll();
}

void RoomsTest::browserListsCategoriesAndRooms()
{
    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    DevService &s = h.service();
    QVERIFY(
        s.script("/chat/listCategories", listReply({{"Lobby", "c1"}, {"Tea & Cake", "tea & cake"}, {"Games", "g"}})));

    frmJoinChat *browser = pressChat(b);
    QVERIFY(browser);
    QCOMPARE(browser->title(), QStringLiteral("Join Chat"));
    QTRY_COMPARE_WITH_TIMEOUT(rowTexts(browser->ListBox1), QStringList({"Lobby", "Tea & Cake", "Games"}), 5000);
    QCOMPARE(b->chatcats.value(vexa::foldKey("Tea & Cake")), QStringLiteral("tea & cake"));
    QCOMPARE(requestsTo(s, "/chat/listCategories").first().target, QStringLiteral("/chat/listCategories?f=xml"));

    // A second press shows the open browser and asks for nothing.
    b->cmdChat->click();
    QCOMPARE(vexa::Window::find<frmJoinChat>(), browser);
    QTest::qWait(300);
    QCOMPARE(requestsTo(s, "/chat/listCategories").size(), 1);

    // A category id holding "&" and blanks lists that category's rooms.
    QVERIFY(s.script("/chat/listRooms", listReply({{"Scones", "r1"}, {"Jam", "r2"}})));
    QVERIFY(clickRow(browser->ListBox1, "Tea & Cake"));
    QTRY_COMPARE_WITH_TIMEOUT(rowTexts(browser->ListBox2), QStringList({"Scones", "Jam"}), 5000);
    const RecordedRequest rooms = requestsTo(s, "/chat/listRooms").last();
    QCOMPARE(rooms.target, QStringLiteral("/chat/listRooms?f=xml&categoryId=tea%20%26%20cake"));
    QCOMPARE(b->chatrooms.value(vexa::foldKey("Jam")), QStringLiteral("r2"));

    // Two quick clicks: the rooms of the first never show, the list empties at once.
    QVERIFY(s.script("/chat/listRooms", listReply({{"Slow", "s"}}), 200, 800));
    QVERIFY(s.script("/chat/listRooms", listReply({{"Chess", "r3"}, {"Go", "r4"}})));
    QVERIFY(clickRow(browser->ListBox1, "Lobby"));
    QCOMPARE(browser->ListBox2->listCount(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo(s, "/chat/listRooms").size(), 2, 5000);
    QVERIFY(clickRow(browser->ListBox1, "Games"));
    QTRY_COMPARE_WITH_TIMEOUT(rowTexts(browser->ListBox2), QStringList({"Chess", "Go"}), 5000);
    QTest::qWait(1200);
    QCOMPARE(rowTexts(browser->ListBox2), QStringList({"Chess", "Go"}));
    QCOMPARE(requestsTo(s, "/chat/listRooms").last().value("categoryId"), QStringLiteral("g"));
}

void RoomsTest::roomClickJoins()
{
    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    DevService &s = h.service();
    const QString room = QString::fromUtf8("Caf\xC3\xA9 Bar");
    QVERIFY(s.script("/chat/listCategories", listReply({{"Places", "p"}})));
    QVERIFY(s.script("/chat/listRooms", listReply({{room, "r1"}})));
    QVERIFY(s.script("/chat/createAndJoinChat", joinReply("chat+1&2"), 200, 500));

    frmJoinChat *browser = pressChat(b);
    QTRY_COMPARE_WITH_TIMEOUT(browser->ListBox1->listCount(), 1, 5000);
    QVERIFY(clickRow(browser->ListBox1, "Places"));
    QTRY_COMPARE_WITH_TIMEOUT(browser->ListBox2->listCount(), 1, 5000);
    QVERIFY(clickRow(browser->ListBox2, room));

    // The window shows the room at once; the browser is gone.
    frmChatroom *w = vexa::Window::find<frmChatroom>();
    QVERIFY(w && w->isVisible());
    QCOMPARE(w->title(), room);
    QVERIFY(w->chatsid.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!vexa::Window::find<frmJoinChat>(), 2000);

    QTRY_COMPARE_WITH_TIMEOUT(w->chatsid, QStringLiteral("chat+1&2"), 5000);
    QCOMPARE(b->chatsid.value(vexa::foldKey(room)), QStringLiteral("chat+1&2"));
    QCOMPARE(b->sidtoname.value(vexa::foldKey("chat+1&2")), room);
    const RecordedRequest join = requestsTo(s, "/chat/createAndJoinChat").first();
    QCOMPARE(join.target, "/chat/createAndJoinChat?f=xml&aimsid=" + vexa::encodeurl(session()->aimsid) +
                              "&roomName=Caf%C3%A9%20Bar");

    // The next press opens a fresh browser, which asks for the categories again.
    QVERIFY(s.script("/chat/listCategories", listReply({{"Places", "p"}})));
    frmJoinChat *again = pressChat(b);
    QVERIFY(again);
    QCOMPARE(again->ListBox2->listCount(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo(s, "/chat/listCategories").size(), 2, 5000);
}

void RoomsTest::membersComeAndGo()
{
    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    frmChatroom *w = joinRoom(h, b, "Lobby", "S1");
    QVERIFY(w);

    QVERIFY(deliver(h, b, inRoomXml("S1", {"Ann", "bob", "Cy"})));
    QCOMPARE(rowTexts(w->lstUsers), QStringList({"Ann", "bob", "Cy"}));
    QCOMPARE(b->caselookup.value(vexa::foldKey("ann")), QStringLiteral("Ann"));

    // The same member twice stands twice; leaving removes every row, letter case aside.
    QVERIFY(deliver(h, b, enteredXml("S1", {"BOB"}) + enteredXml("S1", {"Dee"})));
    QCOMPARE(rowTexts(w->lstUsers), QStringList({"Ann", "bob", "Cy", "BOB", "Dee"}));
    QVERIFY(deliver(h, b, leftXml("S1", {"Bob", "nobody"})));
    QCOMPARE(rowTexts(w->lstUsers), QStringList({"Ann", "Cy", "Dee"}));

    // Entering and leaving in one reply, in order.
    QVERIFY(deliver(h, b, leftXml("S1", {"ann"}) + enteredXml("S1", {"Ann"}) + leftXml("S1", {"cy", "DEE"})));
    QCOMPARE(rowTexts(w->lstUsers), QStringList({"Ann"}));
    QVERIFY(w->convo->text().isEmpty());
}

void RoomsTest::joiningAnotherRoomStartsClean()
{
    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    frmChatroom *w = joinRoom(h, b, "Lobby", "S1");
    QVERIFY(w);
    QVERIFY(deliver(h, b, inRoomXml("S1", {"Ann"})));
    typeAndSend(w, "in the lobby");

    // The second room's join reply is held back: meanwhile the window is the new room's alone.
    QCOMPARE(chooseRoom(h, b, "Den", joinReply("S2"), 200, 1500), w);
    QCOMPARE(w->title(), QStringLiteral("Den"));
    QCOMPARE(w->lstUsers->listCount(), 0);
    QVERIFY(w->chatsid.isEmpty());
    QVERIFY(w->convo->text().contains("in the lobby"));

    QTRY_COMPARE_WITH_TIMEOUT(w->chatsid, QStringLiteral("S2"), 5000);
    // The lobby's events find no window any more; the den's do.
    QVERIFY(deliver(h, b, enteredXml("S1", {"Ghost"}) + enteredXml("S2", {"Eve"})));
    QCOMPARE(rowTexts(w->lstUsers), QStringList({"Eve"}));
}

void RoomsTest::messagesTypedWhileJoining_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("pickedFirst"); // a room chosen before the held reply comes; its reply gives S2
    QTest::addColumn<QStringList>("said");    // what the service got after the lobby's message
    QTest::addColumn<bool>("told");           // the user is told the den could not be joined

    const QStringList joined{"S2: early one", "S2: early two", "S3: after"};
    const QStringList dropped{"S3: after"};
    const QByteArray den = joinReply("S2");
    QTest::newRow("joined") << den << 200 << "normal"
                            << "" << joined << false;
    QTest::newRow("reply without chatsid")
        << QByteArray("<response><statusCode>460</statusCode><statusText>Room is full</statusText></response>") << 200
        << "normal"
        << "" << dropped << true;
    QTest::newRow("empty chatsid") << joinReply("") << 200 << "normal"
                                   << "" << dropped << true;
    QTest::newRow("error page") << QByteArray("<html><body><h1>502 Bad Gateway</h1></body></html>") << 502 << "normal"
                                << "" << dropped << true;
    QTest::newRow("reply cut short") << den << 200 << "drop"
                                     << "" << dropped << true;
    QTest::newRow("another room chosen first") << den << 200 << "normal"
                                               << "Hall" << dropped << false;
    QTest::newRow("same room chosen again") << den << 200 << "normal"
                                            << "DEN" << joined << false;
}

void RoomsTest::messagesTypedWhileJoining()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, mode);
    QFETCH(QString, pickedFirst);
    QFETCH(QStringList, said);
    QFETCH(bool, told);

    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    DevService &s = h.service();
    frmChatroom *w = joinRoom(h, b, "Lobby", "S1");
    QVERIFY(w);
    // The rooms' chatsids are made up: the service takes what is said in them.
    QVERIFY(s.script("/chat/sendMessage", kTaken, 200, 0, "normal", 10, "message"));
    typeAndSend(w, "in the lobby");
    QTRY_COMPARE_WITH_TIMEOUT(roomMessages(s), QStringList{"S1: in the lobby"}, 5000);

    // Typed while the den's join reply is held back.
    ExchangesEnded joins(w->sock1);
    QCOMPARE(chooseRoom(h, b, "Den", body, status, 1500, mode), w);
    typeAndSend(w, "early one");
    typeAndSend(w, "early two");
    QVERIFY(w->convo->text().contains(" : early one\n AliceVexa : early two"));
    // A join replaced by another reports nothing: the one count is the last join's.
    if (!pickedFirst.isEmpty())
        QCOMPARE(chooseRoom(h, b, pickedFirst, joinReply("S2")), w);
    QTRY_COMPARE_WITH_TIMEOUT(joins.count(), 1, 5000);
    const QString room = pickedFirst.isEmpty() ? QStringLiteral("Den") : pickedFirst;
    QCOMPARE(w->title(), room);
    QTRY_COMPARE_WITH_TIMEOUT(h.modals.messages, told ? QStringList{frmChatroom::joinFailedText("Den")} : QStringList{},
                              3000);
    // What was typed for the den and never went is told so, under its echo,
    // naming the den once the window shows another room.
    const QString den = pickedFirst.isEmpty() ? QString() : QStringLiteral("Den");
    const QString notSent = "\n" + vexa::MessageWindow::undeliveredText(vexa::Delivery::NotSent, "early one", den) +
                            "\n" + vexa::MessageWindow::undeliveredText(vexa::Delivery::NotSent, "early two", den) +
                            "\n";
    const bool dropped = !said.contains("S2: early one");
    QTRY_COMPARE_WITH_TIMEOUT(w->convo->text().contains(notSent), dropped, 3000);

    // A later message goes out after anything sent before it: once it has
    // arrived, every message there was to send has.
    QCOMPARE(chooseRoom(h, b, "Far", joinReply("S3")), w);
    QTRY_COMPARE_WITH_TIMEOUT(w->chatsid, QStringLiteral("S3"), 5000);
    typeAndSend(w, "after");
    QTRY_VERIFY_WITH_TIMEOUT(roomMessages(s).last().endsWith("after"), 5000);
    QCOMPARE(roomMessages(s).join(" | "), (QStringList{"S1: in the lobby"} + said).join(" | "));
}

void RoomsTest::eventsBeforeJoinReply_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("events"); // reach the client while the den's join reply is held
    QTest::addColumn<QString>("again");     // the room picked again after them, its reply held too
    QTest::addColumn<QByteArray>("later");  // reach the client after that pick
    QTest::addColumn<QStringList>("users"); // once the reply and a later "Cy entered" are handled
    QTest::addColumn<QString>("shown");     // the transcript once rendered

    const QByteArray early =
        inRoomXml("S2", {"Ann", "Bob"}) +
        chatMessageXml("S2", "ann", "<html><body><font color=\"#008000\">hi, anyone here?</font></body></html>");
    QTest::newRow("members and a message") << joinReply("S2") << 200 << early << "" << QByteArray()
                                           << QStringList{"Ann", "Bob", "Cy"} << " Ann :  hi, anyone here? \n\n";
    QTest::newRow("another unknown room among them")
        << joinReply("S2") << 200
        << inRoomXml("S9", {"Mallory"}) + enteredXml("S2", {"Ann"}) + chatMessageXml("S9", "Mallory", "not for you") +
               chatMessageXml("S2", "Ann", "hello den")
        << "" << QByteArray() << QStringList{"Ann", "Cy"} << " Ann :  hello den\n\n";
    QTest::newRow("join fails") << QByteArray("<html><body><h1>503 Service Unavailable</h1></body></html>") << 503
                                << early << "" << QByteArray() << QStringList{} << "";
    // What came for the room during the join it replaces is shown first.
    const QByteArray later = enteredXml("S2", {QString::fromUtf8("Zo\xc3\xab")}) +
                             chatMessageXml("S2", QString::fromUtf8("zO\xc3\xab"),
                                            QString::fromUtf8("\xce\xba\xce\xb1\xce\xbb\xce\xb7\xcf\x83\xcf\x80\xce"
                                                              "\xad\xcf\x81\xce\xb1 & \xe4\xbd\xa0\xe5\xa5\xbd"));
    const QString both =
        QString::fromUtf8(" Ann :  hi, anyone here? \n\n Zo\xc3\xab :  \xce\xba\xce\xb1\xce\xbb\xce\xb7"
                          "\xcf\x83\xcf\x80\xce\xad\xcf\x81\xce\xb1 & \xe4\xbd\xa0\xe5\xa5\xbd\n\n");
    const QStringList all{"Ann", "Bob", QString::fromUtf8("Zo\xc3\xab"), "Cy"};
    QTest::newRow("the same room picked again") << joinReply("S2") << 200 << early << "Den" << later << all << both;
    QTest::newRow("picked again in another letter case")
        << joinReply("S2") << 200 << early << "dEN" << later << all << both;
}

void RoomsTest::eventsBeforeJoinReply()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, events);
    QFETCH(QString, again);
    QFETCH(QByteArray, later);
    QFETCH(QStringList, users);
    QFETCH(QString, shown);

    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    frmChatroom *w = joinRoom(h, b, "Lobby", "S1");
    QVERIFY(w);
    ExchangesEnded joins(w->sock1);
    QCOMPARE(chooseRoom(h, b, "Den", body, status, 8000), w);
    // The lobby's events are of the room left behind: they stay dropped.
    QVERIFY(deliver(h, b, enteredXml("S1", {"Ghost"}) + events));
    if (!again.isEmpty()) {
        // The pick abandons the first join, which reports nothing.
        QCOMPARE(chooseRoom(h, b, again, body, status, 6000), w);
        QVERIFY(deliver(h, b, later));
    }
    QVERIFY2(joins.count() == 0, "the join reply came before the events: hold it longer");
    QCOMPARE(w->lstUsers->listCount(), 0);
    QCOMPARE(w->lstMsgQue->listCount(), 0);

    QTRY_COMPARE_WITH_TIMEOUT(joins.count(), 1, 20000);
    QVERIFY(deliver(h, b, enteredXml("S2", {"Cy"})));
    QCOMPARE(rowTexts(w->lstUsers), users);
    if (!shown.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(w->convo->text(), shown, 3000);
    QTest::qWait(800); // a tick: nothing else was queued
    QCOMPARE(w->convo->text(), shown);
    QCOMPARE(h.modals.messages, status == 200 ? QStringList{} : QStringList{frmChatroom::joinFailedText("Den")});
}

void RoomsTest::windowsShownAgainComeToFront()
{
    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    QVERIFY(h.service().script("/chat/listCategories", listReply({{"Rooms", "c1"}})));
    frmJoinChat *browser = pressChat(b);
    QVERIFY(browser);
    b->cmdAdd->click();
    auto *add = vexa::Window::find<vexa::frmAddBud>();
    QVERIFY(add);

    // A second press brings the open window up again, from behind the buddy
    // list or from an icon.
    const QList<QPair<QPushButton *, vexa::Window *>> pressed{{b->cmdChat, browser}, {b->cmdAdd, add}};
    for (const auto &[button, w] : pressed) {
        b->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), b);
        button->click();
        QTRY_COMPARE(QApplication::activeWindow(), w);

        w->showMinimized();
        b->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), b);
        button->click();
        QVERIFY(!w->isMinimized());
        QTRY_COMPARE(QApplication::activeWindow(), w);
    }
    QCOMPARE(vexa::Window::find<frmJoinChat>(), browser);
    QCOMPARE(vexa::Window::find<vexa::frmAddBud>(), add);
    browser->close();

    // The room window, reused for the next room, comes up over the buddy list too.
    frmChatroom *w = joinRoom(h, b, "Lobby", "S1");
    QVERIFY(w);
    b->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), b);
    QCOMPARE(chooseRoom(h, b, "Den", joinReply("S2")), w);
    QTRY_COMPARE(QApplication::activeWindow(), w);
    QCOMPARE(w->title(), QStringLiteral("Den"));
}

void RoomsTest::chatAsksAgainAfterFailedCategories_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("mode");

    QTest::newRow("error page") << QByteArray("<html><head><title>502 Bad Gateway</title></head>"
                                              "<body><h1>Bad Gateway</h1></body></html>")
                                << 502 << "normal";
    QTest::newRow("connection refused") << QByteArray() << 0 << "refused";
    QTest::newRow("cut short") << listReply({{"Lobby", "c1"}, {"Games", "g"}}) << 200 << "drop";
    QTest::newRow("error body") << QByteArray("<response><statusCode>460</statusCode>"
                                              "<statusText>Missing required parameter</statusText></response>")
                                << 200 << "normal";
}

void RoomsTest::chatAsksAgainAfterFailedCategories()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, mode);

    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    DevService &s = h.service();
    if (mode == QLatin1String("refused"))
        QVERIFY(s.refuse(1000));
    else
        QVERIFY(s.script("/chat/listCategories", body, status, 0, mode));
    frmJoinChat *browser = pressChat(b);
    QVERIFY(browser);
    ExchangesEnded ended(browser->chatsock);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 5000);
    QCOMPARE(browser->ListBox1->listCount(), 0);
    const qsizetype asked = requestsTo(s, "/chat/listCategories").size();

    // "Chat" on the empty browser asks again, and brings it up in front.
    // Scripting goes through once the service takes connections again.
    QTRY_VERIFY_WITH_TIMEOUT(s.script("/chat/listCategories", listReply({{"Lobby", "c1"}, {"Games", "g"}})), 5000);
    b->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), b);
    b->cmdChat->click();
    QCOMPARE(vexa::Window::find<frmJoinChat>(), browser);
    QTRY_COMPARE(QApplication::activeWindow(), browser);
    QTRY_COMPARE_WITH_TIMEOUT(rowTexts(browser->ListBox1), QStringList({"Lobby", "Games"}), 5000);
    QCOMPARE(requestsTo(s, "/chat/listCategories").size(), asked + 1);
    QCOMPARE(b->chatcats.value(vexa::foldKey("Games")), QStringLiteral("g"));
}

void RoomsTest::withoutBuddyList()
{
    // Only tests reach these windows with no buddy list open: no table keeps the
    // ids then, and browsing and joining still work.
    ClientHarness h;
    h.start();
    DevService &s = h.service();
    // A session of the user's, started by hand: nothing is joined without one.
    ServiceClient alice(s);
    QVERIFY(alice.signIn("AliceVexa", "wonderland"));
    session()->aimsid = alice.aimsid();
    QVERIFY(s.script("/chat/listCategories", listReply({{"Rooms", "c1"}})));
    QVERIFY(s.script("/chat/listRooms", listReply({{"Den", "r1"}})));
    QVERIFY(s.script("/chat/createAndJoinChat", joinReply("S1")));
    frmJoinChat *browser = vexa::Window::instance<frmJoinChat>();
    QTRY_COMPARE_WITH_TIMEOUT(rowTexts(browser->ListBox1), QStringList{"Rooms"}, 5000);
    QVERIFY(clickRow(browser->ListBox1, "Rooms"));
    QTRY_COMPARE_WITH_TIMEOUT(rowTexts(browser->ListBox2), QStringList{"Den"}, 5000);
    QCOMPARE(requestsTo(s, "/chat/listRooms").first().value("categoryId"), QString(""));
    QVERIFY(clickRow(browser->ListBox2, "Den"));
    frmChatroom *w = vexa::Window::find<frmChatroom>();
    QVERIFY(w);
    QTRY_COMPARE_WITH_TIMEOUT(w->chatsid, QStringLiteral("S1"), 5000);
}

void RoomsTest::talking()
{
    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    frmChatroom *w = joinRoom(h, b, "Tea Room", "chat+7");
    QVERIFY(w);
    DevService &s = h.service();

    // The room's first key already sends the typing notice, naming the room.
    const QString typed = QStringLiteral("<3 a & b");
    QTest::keyClicks(w->EditField1, typed);
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo(s, "/im/setTyping").size(), 1, 3000);
    const RecordedRequest typing = requestsTo(s, "/im/setTyping").first();
    QCOMPARE(typing.target,
             "/im/setTyping?f=json&aimsid=" + vexa::encodeurl(session()->aimsid) + "&typingStatus=typing&t=Tea%20Room");

    QTest::keyClick(w->EditField1, Qt::Key_Return);
    QCOMPARE(w->EditField1->text(), QString());
    QCOMPARE(w->convo->text(), QStringLiteral(" AliceVexa : <3 a & b\n"));
    QCOMPARE(colourOf(w->convo, " AliceVexa"), kBlue);
    QCOMPARE(colourOf(w->convo, " : <3"), kBlack);

    QTRY_COMPARE_WITH_TIMEOUT(requestsTo(s, "/chat/sendMessage").size(), 1, 3000);
    const QString envelope = QStringLiteral("<html><body><font color=\"#000000\">&lt;3 a &amp; b</body></html>");
    QCOMPARE(requestsTo(s, "/chat/sendMessage").first().target,
             "/chat/sendMessage?f=xml&aimsid=" + vexa::encodeurl(session()->aimsid) +
                 "&chatsid=chat%2B7&message=" + vexa::encodeurl(envelope));

    QTRY_VERIFY_WITH_TIMEOUT(!requestsTo(s, "/im/sendIM").isEmpty(), 3000);
    const RecordedRequest stop = requestsTo(s, "/im/sendIM").first();
    QCOMPARE(stop.method, QStringLiteral("POST"));
    QCOMPARE(stop.value("t"), QStringLiteral("Tea Room"));
    QCOMPARE(stop.value("typingStatus"), QStringLiteral("none"));

    // What others say: the sender as first seen entering, or as received when never seen.
    QVERIFY(deliver(h, b,
                    inRoomXml("chat+7", {"Ann"}) +
                        chatMessageXml("chat+7", "ann", "<html><body>x &lt;3 a &amp; b</body></html>") +
                        chatMessageXml("chat+7", "Zed", "hello")));
    QTRY_VERIFY_WITH_TIMEOUT(w->convo->text().contains("Zed : "), 3000);
    QVERIFY2(w->convo->text().contains(" Ann :  x <3 a & b"), qPrintable(w->convo->text()));
    QCOMPARE(colourOf(w->convo, " Ann : "), kRed);
    QCOMPARE(w->txtusername->text(), QStringLiteral("Zed"));

    // After a colour is picked the text goes in it; the name stays blue.
    h.modals.colourToPick = kRed;
    w->menuItem("FormatTextColor")->trigger();
    typeAndSend(w, "red");
    QCOMPARE(colourOf(w->convo, " : red"), kRed);
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo(s, "/chat/sendMessage").size(), 2, 3000);
    QCOMPARE(requestsTo(s, "/chat/sendMessage").last().value("message"),
             QStringLiteral("<html><body><font color=\"#FF0000\">red</body></html>"));
}

void RoomsTest::queuedMessagesRenderAtOneTick()
{
    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    frmChatroom *w = joinRoom(h, b, "Lobby", "S1");
    QVERIFY(w);
    QVERIFY(deliver(h, b,
                    chatMessageXml("S1", "Ann", "first") + chatMessageXml("S1", "Ann", "second") +
                        chatMessageXml("S1", "Ann", "third")));

    checkRenderedAtOneTick(w, {"first", "second", "third"});
}

void RoomsTest::quickSecondMessage_data()
{
    QTest::addColumn<bool>("room");
    QTest::newRow("chat room") << true;
    QTest::newRow("conversation") << false;
}

void RoomsTest::quickSecondMessage()
{
    QFETCH(bool, room);
    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    vexa::MessageWindow *w = nullptr;
    if (room) {
        w = joinRoom(h, b, "Lobby", "S1");
    } else {
        w = vexa::Window::create<vexa::frmIM>();
        static_cast<vexa::frmIM *>(w)->SetWindowTitle("BobVexa");
    }
    QVERIFY(w);
    const QString path = room ? QStringLiteral("/chat/sendMessage") : QStringLiteral("/im/sendIM");

    // Two sends in one turn of the event loop, the first one's reply held back.
    // Every message exchange, as the socket of the message's line ends it: the
    // reply's status, or 0 for none. An abandoned exchange tells nothing.
    QList<int> ends;
    QObject watching; // ends the connections with this scope, whichever check fails
    // (The room's chatsid is made up: the service's own reply would refuse both.)
    const QByteArray ok = "<response><statusCode>200</statusCode><statusText>OK</statusText></response>";
    QVERIFY(h.service().script(path, ok, 200, 1500, "normal", 1, "message"));
    QVERIFY(h.service().script(path, ok, 200, 0, "normal", 1, "message"));
    typeAndSend(w, "one");
    for (vexa::RequestQueue *line : qApp->findChildren<vexa::RequestQueue *>()) {
        vexa::HttpSocket *socket = line->findChild<vexa::HttpSocket *>();
        connect(socket, &vexa::HttpSocket::pageReceived, &watching,
                [&](const QByteArray &, int status) { ends << status; });
        connect(socket, &vexa::HttpSocket::error, &watching, [&] { ends << 0; });
    }
    typeAndSend(w, "two");
    QTRY_COMPARE_WITH_TIMEOUT(ends.size(), 2, 8000);
    QCOMPARE(ends, (QList<int>{200, 200}));
    for (vexa::Delivery told : {vexa::Delivery::NotSent, vexa::Delivery::MaybeNotSent})
        QVERIFY(!w->convo->text().contains(vexa::MessageWindow::undeliveredText(told, "")));

    QStringList arrived;
    for (const RecordedRequest &r : requestsTo(h.service(), path))
        if (r.has("message"))
            arrived << r.value("message");
    QCOMPARE(arrived.size(), 2);
    QVERIFY2(arrived[0].contains(">one<") && arrived[1].contains(">two<"), qPrintable(arrived.join(" | ")));
    QVERIFY(w->convo->text().indexOf("one") < w->convo->text().indexOf("two"));
}

void RoomsTest::hostileChatEvents_data()
{
    QTest::addColumn<QByteArray>("events");
    QTest::addColumn<QStringList>("users");
    QTest::addColumn<QString>("shown"); // the transcript once rendered

    const QByteArray after = enteredXml("S1", {"Last"}); // every case ends with it: the rest is handled
    QTest::newRow("session id never joined")
        << leftXml("S9", {"Ann"}) + enteredXml("S9", {"X"}) + after << QStringList{"Ann", "Last"} << "";
    QTest::newRow("data type of another kind")
        << chatXml("S1", "userInRoom", "UserEnteredChatEventData", members({"X"})) + after << QStringList{"Ann", "Last"}
        << "";
    QTest::newRow("kind outside the table")
        << chatXml("S1", "typing", "UserInRoomChatEventData", members({"X"})) + after << QStringList{"Ann", "Last"}
        << "";
    QTest::newRow("member without a name")
        << chatXml("S1", "userEntered", "UserEnteredChatEventData",
                   members({"B"}) + "<member><userType>aim</userType></member>" + members({"C"})) +
               after
        << QStringList{"Ann", "B", "Last"} << "";
    QTest::newRow("leaving entry without a name")
        << chatXml("S1", "userLeft", "UserLeftChatEventData", "<user/>" + text("user", "Ann")) + after
        << QStringList{"Ann", "Last"} << "";
    QTest::newRow("message without a sender")
        << chatXml("S1", "message", "MessageChatEventData", text("message", "lost")) + after
        << QStringList{"Ann", "Last"} << "";
    QTest::newRow("no chat data") << eventXml("ChatEvent", "chat", "<chatsid>S1</chatsid><kind>userLeft</kind>") + after
                                  << QStringList{"Ann", "Last"} << "";
    QTest::newRow("empty event") << eventXml("ChatEvent", "chat", "") + after << QStringList{"Ann", "Last"} << "";
    QTest::newRow("message with markup and a stray '<'") << chatMessageXml("S1", "ANN", "<b>bold</b> <3 &amp;") + after
                                                         << QStringList{"Ann", "Last"} << " Ann :  bold   <3 &\n\n";
}

void RoomsTest::hostileChatEvents()
{
    QFETCH(QByteArray, events);
    QFETCH(QStringList, users);
    QFETCH(QString, shown);

    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    frmChatroom *w = joinRoom(h, b, "Lobby", "S1");
    QVERIFY(w);
    QVERIFY(deliver(h, b, inRoomXml("S1", {"Ann"})));
    QVERIFY(deliver(h, b, events));
    QCOMPARE(rowTexts(w->lstUsers), users);
    if (!shown.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(w->convo->text(), shown, 3000);
    // Nothing else waits to be rendered.
    QCOMPARE(w->lstMsgQue->listCount(), 0);
    QCOMPARE(w->convo->text(), shown);
    // The poll goes on.
    QVERIFY(waitForNextHandledReply(b));
}

void RoomsTest::hostileListAndJoinReplies_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("rows"); // the list filled by the reply; for a join, "sid=..."

    const QByteArray good = listReply({{"A", "1"}, {"B", "2"}});
    const QByteArray brokenAtB =
        "<response><a/><b/><data><items><item><name>A</name><id>1</id></item>"
        "<item><name>B</name></item><item><name>C</name><id>3</id></item></items></data></response>";
    for (const char *path : {"/chat/listCategories", "/chat/listRooms"}) {
        const QString p = QLatin1String(path);
        QTest::addRow("%s: entry without id", path) << p << brokenAtB << 200 << "normal" << QStringList{"A"};
        QTest::addRow("%s: cut short", path) << p << good << 200 << "drop" << QStringList{};
        QTest::addRow("%s: error page", path)
            << p << QByteArray("<html><body>Internal Server Error</body></html>") << 500 << "normal" << QStringList{};
        QTest::addRow("%s: garbage", path) << p << QByteArray("\x01\xFF<<>>&&", 9) << 200 << "normal" << QStringList{};
    }
    QTest::newRow("join: no session id") << "/chat/createAndJoinChat"
                                         << QByteArray("<response><a/><b/><data/></response>") << 200 << "normal"
                                         << QStringList{"sid="};
    QTest::newRow("join: garbage") << "/chat/createAndJoinChat" << QByteArray("<<<") << 200 << "normal"
                                   << QStringList{"sid="};
}

void RoomsTest::hostileListAndJoinReplies()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, mode);
    QFETCH(QStringList, rows);

    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    DevService &s = h.service();
    const bool categories = path == QLatin1String("/chat/listCategories");
    QVERIFY(s.script("/chat/listCategories", categories ? body : listReply({{"Cat", "c"}}), categories ? status : 200,
                     0, categories ? mode : QStringLiteral("normal")));
    frmJoinChat *browser = pressChat(b);
    QVERIFY(browser);
    vexa::Listbox *filled = browser->ListBox1;
    // The reply that fills the list, or that should have: the rows are compared once it was handled.
    std::optional<ExchangesEnded> handled(std::in_place, browser->chatsock);
    if (!categories) {
        QTRY_COMPARE_WITH_TIMEOUT(browser->ListBox1->listCount(), 1, 5000);
        const bool rooms = path == QLatin1String("/chat/listRooms");
        QVERIFY(s.script("/chat/listRooms", rooms ? body : listReply({{"Room", "r"}}), rooms ? status : 200, 0,
                         rooms ? mode : QStringLiteral("normal")));
        handled.emplace(browser->chatsock2);
        QVERIFY(clickRow(browser->ListBox1, "Cat"));
        filled = browser->ListBox2;
        if (!rooms) {
            QTRY_COMPARE_WITH_TIMEOUT(browser->ListBox2->listCount(), 1, 5000);
            QVERIFY(s.script(path, body, status, 0, mode));
            QVERIFY(clickRow(browser->ListBox2, "Room"));
            frmChatroom *w = vexa::Window::find<frmChatroom>();
            QVERIFY(w);
            handled.emplace(w->sock1);
            QTRY_COMPARE_WITH_TIMEOUT(handled->count(), 1, 5000);
            QCOMPARE(QStringList{"sid=" + w->chatsid}, rows);
            QCOMPARE(w->title(), QStringLiteral("Room"));
            QVERIFY(b->sidtoname.isEmpty() && b->chatsid.isEmpty());
            return;
        }
    }
    QTRY_COMPARE_WITH_TIMEOUT(handled->count(), 1, 5000);
    QCOMPARE(rowTexts(filled), rows);
    // Whatever came, the browser still works.
    QVERIFY(s.script("/chat/listRooms", listReply({{"Fine", "f"}})));
    if (filled == browser->ListBox1)
        return;
    QVERIFY(clickRow(browser->ListBox1, "Cat"));
    QTRY_COMPARE_WITH_TIMEOUT(rowTexts(browser->ListBox2), QStringList{"Fine"}, 5000);
}

void RoomsTest::twoUsersInOneRoom()
{
    ClientHarness h;
    ServiceClient bob(h.service());
    QVERIFY(bob.signIn("BobVexa", "builder"));
    const QString sid = bob.joinChat("Lobby");
    QVERIFY(!sid.isEmpty());
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);

    // The service's own lists; a category id holding "&" and blanks lists its rooms.
    frmJoinChat *browser = pressChat(b);
    QTRY_COMPARE_WITH_TIMEOUT(rowTexts(browser->ListBox1), QStringList({"General", "Hobbies & Fun", "Technology"}),
                              5000);
    QVERIFY(clickRow(browser->ListBox1, "Hobbies & Fun"));
    QTRY_COMPARE_WITH_TIMEOUT(rowTexts(browser->ListBox2), QStringList({"Board Games", "Knitting Circle"}), 5000);
    QVERIFY(clickRow(browser->ListBox1, "General"));
    QTRY_COMPARE_WITH_TIMEOUT(rowTexts(browser->ListBox2),
                              QStringList({"Lobby", QString::fromUtf8("Caf\xC3\xA9 Talk")}), 5000);
    QVERIFY(clickRow(browser->ListBox2, "Lobby"));
    frmChatroom *w = vexa::Window::find<frmChatroom>();
    QVERIFY(w);
    QTRY_COMPARE_WITH_TIMEOUT(w->chatsid, sid, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(rowTexts(w->lstUsers), QStringList{"BobVexa"}, 5000);

    // Bob sees Alice enter and hears her; she hears him.
    QList<ServiceEvent> bobSaw;
    auto bobGot = [&](const char *needle) {
        bobSaw += bob.fetchEvents();
        for (const ServiceEvent &e : bobSaw)
            if (e.xml.contains(QLatin1String(needle)))
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(bobGot("AliceVexa"), 5000);
    typeAndSend(w, "a & b <3");
    QTRY_VERIFY_WITH_TIMEOUT(bobGot("MessageChatEventData"), 5000);
    QString heard;
    for (const ServiceEvent &e : bobSaw)
        if (e.xml.contains("MessageChatEventData"))
            heard = vexa::XmlDocument::parse(e.xml.toUtf8()).documentElement().at({1, 2, 0}).text();
    QString shown;
    for (const vexa::StyleRun &run : vexa::parsehtml(heard))
        shown += run.text;
    QVERIFY2(shown.contains("a & b <3"), qPrintable(shown));

    QVERIFY(bob.sendChatMessage(sid, "<html><body><font color=\"#00AA00\">hi &lt;3</body></html>"));
    QTRY_VERIFY_WITH_TIMEOUT(w->convo->text().contains(" BobVexa :  hi <3"), 5000);
    QCOMPARE(colourOf(w->convo, " hi <3"), QColor(0, 0xAA, 0));

    // Leaving, named in another letter case, takes Bob off the list.
    QVERIFY(h.service().userLeft("Lobby", "bobvexa"));
    QTRY_VERIFY_WITH_TIMEOUT(w->lstUsers->listCount() == 0, 5000);
}

void RoomsTest::roomNameShownWhole()
{
    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    const QString room = QStringLiteral("Q&A [*] room");
    frmChatroom *w = joinRoom(h, b, room, "S1");
    QVERIFY(w);
    QCOMPARE(w->windowHandle()->title(), room);
    QVERIFY(deliver(h, b, inRoomXml("S1", {"Ann"})));
    QCOMPARE(rowTexts(w->lstUsers), QStringList{"Ann"});
}

void RoomsTest::leavingNameFoldsAsListed()
{
    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    frmChatroom *w = joinRoom(h, b, "Lobby", "S1");
    QVERIFY(w);
    // U+0130 lower-cases one longer than it folds; "STRASSE" is as well the capitals of "Strasse".
    const QString ibo = QChar(0x130) + QStringLiteral("bo");
    const QString strasse = QStringLiteral("Stra") + QChar(0xDF) + u'e';
    QVERIFY(deliver(h, b, inRoomXml("S1", {ibo, strasse, "Strasse", "Last"})));
    QVERIFY(deliver(h, b, leftXml("S1", {ibo.toUpper(), "STRASSE"})));
    QCOMPARE(rowTexts(w->lstUsers), (QStringList{strasse, "Last"}));
    QVERIFY(deliver(h, b, leftXml("S1", {QStringLiteral("STRA") + QChar(0x1E9E) + u'E'})));
    QCOMPARE(rowTexts(w->lstUsers), QStringList{"Last"});
}

// Names from the service are shown as the characters they have: a sender's in
// the room, and the room's own in the message that its join failed.
void RoomsTest::namesShownAsText()
{
    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    frmChatroom *w = joinRoom(h, b, "Lobby", "S1");
    QVERIFY(w);
    const QString sender = QStringLiteral("Ann<b> \"\u0416\u0435\u043d\u044f\" &lt;");
    QVERIFY(deliver(h, b, chatMessageXml("S1", sender, "<html><body><u>hello all</u></body></html>")));
    QTRY_VERIFY_WITH_TIMEOUT(w->convo->text().contains(" : "), 3000);
    QCOMPARE(w->convo->text(), " " + sender + " :  hello all \n\n");
    QCOMPARE(colourOf(w->convo, " " + sender + " : "), kRed);

    const QString room = QStringLiteral("<b>Den</b> &amp; \u039a\u03b1\u03c6\u03b5\u03bd\u03b5\u03af\u03bf");
    QCOMPARE(chooseRoom(h, b, room, "<html><body>Service Unavailable</body></html>", 503), w);
    QTRY_COMPARE_WITH_TIMEOUT(h.modals.shown, QStringList{frmChatroom::joinFailedText(room)}, 5000);
}

VEXA_TEST_MAIN(RoomsTest)
#include "rooms_test.moc"
