// Conversations between the client (as AliceVexa) and BobVexa acting over HTTP:
// incoming rendering, typing notices, sending, the text colour and the layout.

#include "buddyhelpers.h"
#include "clientharness.h"
#include "devservice.h"
#include "serviceclient.h"

#include "app/app.h"
#include "conversation/frmim.h"
#include "conversation/markup.h"
#include "platform/controls.h"
#include "platform/listbox.h"
#include "platform/xmldocument.h"
#include "rooms/frmchatroom.h"
#include "rooms/frmjoinchat.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QRegularExpression>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <map>

#include <pugixml.hpp>

using namespace buddytest;
using vexa::frmBuddy;
using vexa::frmChatroom;
using vexa::frmIM;

namespace {

const QColor kRed(0xFF, 0, 0);
const QColor kBlue(0, 0, 0xFF);
const QColor kBlack(0, 0, 0);

struct Seen {
    QString text;
    QColor color;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int pixelSize = 0;
};

// The styled stretches of a text area as its document holds them.
QList<Seen> runsOf(const QPlainTextEdit *area)
{
    QList<Seen> runs;
    for (QTextBlock block = area->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const QTextCharFormat c = f.charFormat();
            runs.append({f.text(), c.foreground().color(), c.fontWeight() >= QFont::Bold, c.fontItalic(),
                         c.fontUnderline(), c.intProperty(QTextFormat::FontPixelSize)});
        }
    }
    return runs;
}

// The first stretch holding needle; its text is empty when none does.
Seen runWith(const QPlainTextEdit *area, const QString &needle)
{
    for (const Seen &s : runsOf(area))
        if (s.text.contains(needle))
            return s;
    return {};
}

frmIM *conversation(const QString &title)
{
    const QList<frmIM *> found = vexa::Window::withTitle<frmIM>(title);
    return found.size() == 1 ? found.first() : nullptr;
}

// Opens a conversation as a double click on the buddy's row does.
frmIM *openConversation(frmBuddy *b, const QString &group, const QString &buddy)
{
    b->buddylist->setRowExpanded(folderRow(b, group), true);
    emit b->buddylist->rowDoubleClicked(buddyRow(b, buddy));
    return conversation(buddy);
}

// The room window joined to room, with the service's own join.
frmChatroom *joinedRoom(const QString &room)
{
    auto *w = vexa::Window::create<frmChatroom>();
    w->JoinChat(room, room.toLower());
    return QTest::qWaitFor([w] { return !w->chatsid.isEmpty(); }, 5000) ? w : nullptr;
}

// Rows for a test run once in a conversation and once in a room.
void conversationAndRoomRows()
{
    QTest::addColumn<bool>("room");
    QTest::newRow("conversation") << false;
    QTest::newRow("room") << true;
}

// The room window joined to room, or the conversation with BobVexa.
vexa::MessageWindow *messageWindow(frmBuddy *b, bool room, const QString &roomName = QStringLiteral("Lobby"))
{
    if (room)
        return joinedRoom(roomName);
    return openConversation(b, "Friends", "BobVexa");
}

QList<RecordedRequest> messagesSent(DevService &service)
{
    QList<RecordedRequest> found;
    for (const RecordedRequest &r : requestsTo(service, "/im/sendIM"))
        if (r.has("message"))
            found.append(r);
    return found;
}

// A message's text with its envelope taken off, still escaped.
QString unwrapped(QString envelope)
{
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    return envelope.remove(tag);
}

// The texts of the messages that reached path, in order, their envelope taken off.
QStringList textsSent(DevService &service, const QString &path)
{
    QStringList texts;
    for (const RecordedRequest &r : requestsTo(service, path))
        if (r.has("message"))
            texts << unwrapped(r.value("message"));
    return texts;
}

// The texts of the messages, in a conversation or a room, that one fetch of
// other's events hands over, in order, their envelope taken off.
QStringList textsReceived(ServiceClient &other)
{
    QStringList texts;
    for (const ServiceEvent &e : other.fetchEvents()) {
        const QByteArray xml = e.xml.toUtf8();
        pugi::xml_document event;
        if (!event.load_buffer(xml.constData(), size_t(xml.size()))) {
            texts << "unreadable event: " + e.xml;
            continue;
        }
        for (const pugi::xpath_node &message : event.select_nodes("//eventData//message"))
            texts << unwrapped(QString::fromUtf8(message.node().text().get()));
    }
    return texts;
}

void typeAndSend(vexa::MessageWindow *w, const QString &text)
{
    QTest::keyClicks(w->EditField1, text);
    QTest::keyClick(w->EditField1, Qt::Key_Return);
}

// Types text as a keyboard does: each key goes to the widget that has the
// focus when it is pressed; "\r" is the Return key.
void typeAtKeyboard(const QString &text)
{
    for (const QChar c : text) {
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        if (c == u'\r')
            QTest::keyClick(focus, Qt::Key_Return);
        else
            QTest::sendKeyEvent(QTest::Click, focus, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

QList<RecordedRequest> typingStops(DevService &service)
{
    QList<RecordedRequest> found;
    for (const RecordedRequest &r : requestsTo(service, "/im/sendIM"))
        if (r.value("typingStatus") == QLatin1String("none"))
            found.append(r);
    return found;
}

} // namespace

class ConversationTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void incomingMessageOpensWindowAndRenders();
    void typingSendingAndEcho();
    void textColourIsPerWindow();
    void onlyHandledItemsAreLive();
    void waitingMessagesShownAtOneTick_data();
    void waitingMessagesShownAtOneTick();
    void stuckRequestsHoldNothingBack_data();
    void stuckRequestsHoldNothingBack();
    void sentMessagesOutliveTheirWindow_data();
    void sentMessagesOutliveTheirWindow();
    void resizeRule_data();
    void resizeRule();
    void longMessagesArriveWhole_data();
    void longMessagesArriveWhole();
    void senderNameShownAsText();
    void keyboardStaysWithWindowTypedIn_data();
    void keyboardStaysWithWindowTypedIn();
    void messagesKeepTheirOrderAcrossWindows_data();
    void messagesKeepTheirOrderAcrossWindows();
    void failedMessagesAreTold_data();
    void failedMessagesAreTold();
    void closingWhileTypingSaysStopped_data();
    void closingWhileTypingSaysStopped();
    void quittingLetsSentMessagesGo_data();
    void quittingLetsSentMessagesGo();
    void failuresToldWhereTheRecipientIs_data();
    void failuresToldWhereTheRecipientIs();
    void stalledMessagesHoldBackNoJoin_data();
    void stalledMessagesHoldBackNoJoin();
    void linesHeldAtCloseAreShown_data();
    void linesHeldAtCloseAreShown();
    void quittingEndsTheSession_data();
    void quittingEndsTheSession();
    void quittingEndsTheSessionAfterQueuedMessages_data();
    void quittingEndsTheSessionAfterQueuedMessages();
};

void ConversationTest::cleanup()
{
    vexa::Window::closeAll();
}

void ConversationTest::incomingMessageOpensWindowAndRenders()
{
    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    ServiceClient bob(h.service());
    QVERIFY(bob.signIn("BobVexa", "builder"));

    // What the window holds when the reply carrying the message has been handled.
    // The render ticks counted from then on.
    QStringList queuedAtArrival;
    bool arrived = false;
    int ticksSinceArrival = 0;
    connect(b->sock, &vexa::HttpSocket::pageReceived, this, [&] {
        if (frmIM *w = conversation("BobVexa"); w && !arrived) {
            arrived = true;
            for (int i = 0; i < w->lstMsgQue->listCount(); ++i)
                queuedAtArrival << w->lstMsgQue->list(i);
            connect(w->Timer1, &vexa::Timer::action, this, [&] { ++ticksSinceArrival; });
        }
    });

    const QString html = QStringLiteral("<html><body><font color=\"#00AA00\">green</font><b>bold</b><i>ital</i>"
                                        "<u>under</u> a &amp; b &lt;3</body></html>");
    QVERIFY(bob.sendIM("AliceVexa", html));
    QTRY_VERIFY_WITH_TIMEOUT(arrived, 5000);
    disconnect(b->sock, nullptr, this, nullptr);

    frmIM *w = conversation("BobVexa");
    QVERIFY(w->isVisible());
    QCOMPARE(w->title(), QStringLiteral("BobVexa"));
    QCOMPARE(
        queuedAtArrival,
        QStringList({"<html><BODY><FONT  COLOR=\"#FF0000\" SIZE=3 PTSIZE=10>BobVexa : </body></html>" + html + "\n"}));

    // Shown at the first tick after it came.
    QTRY_VERIFY_WITH_TIMEOUT(w->convo->text().contains("BobVexa : "), 5000);
    QCOMPARE(ticksSinceArrival, 1);
    QCOMPARE(w->lstMsgQue->listCount(), 0);

    const Seen header = runWith(w->convo, " BobVexa : ");
    QCOMPARE(header.color, kRed);
    QCOMPARE(header.pixelSize, 12);
    QCOMPARE(runWith(w->convo, " green").color, QColor(0, 0xAA, 0));
    const Seen bold = runWith(w->convo, " bold");
    QVERIFY(bold.bold && !bold.italic && !bold.underline);
    const Seen ital = runWith(w->convo, " ital");
    QVERIFY(!ital.bold && ital.italic && !ital.underline);
    const Seen under = runWith(w->convo, " under");
    QVERIFY(!under.bold && !under.italic && under.underline);
    // Character references arrive decoded: the text as Bob typed it.
    QVERIFY2(w->convo->text().contains(" a & b <3"), qPrintable(w->convo->text()));
}

void ConversationTest::typingSendingAndEcho()
{
    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    ServiceClient bob(h.service());
    QVERIFY(bob.signIn("BobVexa", "builder"));
    frmIM *w = openConversation(b, "Friends", "BobVexa");
    QVERIFY(w);

    const QString typed = QStringLiteral("<3 a & b");
    QTest::keyClicks(w->EditField1, typed);
    QCOMPARE(w->EditField1->text(), typed);
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo(h.service(), "/im/setTyping").size(), 1, 3000);
    const RecordedRequest typing = requestsTo(h.service(), "/im/setTyping").first();
    QCOMPARE(typing.value("t"), QStringLiteral("BobVexa"));
    QCOMPARE(typing.value("typingStatus"), QStringLiteral("typing"));
    QCOMPARE(typing.value("aimsid"), session()->aimsid);

    QTest::keyClick(w->EditField1, Qt::Key_Return);
    QElapsedTimer sinceLastKey;
    sinceLastKey.start();
    QCOMPARE(w->EditField1->text(), QString());
    QCOMPARE(w->convo->text(), QStringLiteral(" AliceVexa : <3 a & b\n"));
    QCOMPARE(runWith(w->convo, " AliceVexa").color, kBlue);
    QCOMPARE(runWith(w->convo, " : <3 a & b").color, kBlack);

    const QString envelope = QStringLiteral("<html><body><font color=\"#000000\">&lt;3 a &amp; b</body></html>");
    QTRY_COMPARE_WITH_TIMEOUT(messagesSent(h.service()).size(), 1, 3000);
    const RecordedRequest sent = messagesSent(h.service()).first();
    QCOMPARE(sent.method, QStringLiteral("GET"));
    QCOMPARE(sent.value("t"), QStringLiteral("BobVexa"));
    QCOMPARE(sent.value("message"), envelope);

    // Typing stopped: once, a second after the last key (the Return).
    QTRY_COMPARE_WITH_TIMEOUT(typingStops(h.service()).size(), 1, 3000);
    const qint64 stopAfter = sinceLastKey.elapsed();
    QVERIFY2(stopAfter >= 950 && stopAfter < 1800, qPrintable(QString::number(stopAfter)));
    const RecordedRequest stop = typingStops(h.service()).first();
    QCOMPARE(stop.method, QStringLiteral("POST"));
    QCOMPARE(stop.value("t"), QStringLiteral("BobVexa"));
    QCOMPARE(requestsTo(h.service(), "/im/setTyping").size(), 1);

    // Bob gets the envelope; a client rendering it shows the text as typed.
    QString received;
    auto bobGotMessage = [&] {
        for (const auto &e : bob.fetchEvents())
            if (e.type == QLatin1String("IMEvent"))
                received = vexa::XmlDocument::parse(e.xml.toUtf8()).documentElement().at({1, 1}).text();
        return !received.isEmpty();
    };
    QTRY_VERIFY_WITH_TIMEOUT(bobGotMessage(), 5000);
    QCOMPARE(received, envelope);
    QString shown;
    for (const vexa::StyleRun &run : vexa::parsehtml(received))
        shown += run.text;
    QVERIFY2(shown.contains(typed), qPrintable(shown));

    QVERIFY(bob.sendIM("AliceVexa", "<html><body><font color=\"#000000\">a &amp; b &lt;3</body></html>"));
    QTRY_VERIFY_WITH_TIMEOUT(w->convo->text().contains(" a & b <3"), 5000);
    QCOMPARE(vexa::Window::withTitle<frmIM>("BobVexa").size(), 1);
}

void ConversationTest::textColourIsPerWindow()
{
    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    frmIM *toBob = openConversation(b, "Friends", "BobVexa");
    frmIM *toCarol = openConversation(b, "Friends", "CarolVexa");
    QVERIFY(toBob && toCarol);

    auto envelopeTo = [&](const QString &to, int count) {
        QStringList found;
        for (const RecordedRequest &r : messagesSent(h.service()))
            if (r.value("t") == to)
                found << r.value("message");
        return found.size() == count ? found.last() : QString();
    };

    h.modals.colourToPick = kRed;
    toBob->menuItem("FormatTextColor")->trigger();
    QCOMPARE(h.modals.colourDialogs, 1);
    typeAndSend(toBob, "hi");
    QCOMPARE(runWith(toBob->convo, " AliceVexa").color, kBlue);
    QCOMPARE(runWith(toBob->convo, " : hi").color, kRed);
    QTRY_COMPARE_WITH_TIMEOUT(envelopeTo("BobVexa", 1),
                              QStringLiteral("<html><body><font color=\"#FF0000\">hi</body></html>"), 3000);

    typeAndSend(toCarol, "yo");
    QCOMPARE(runWith(toCarol->convo, " : yo").color, kBlack);
    QTRY_COMPARE_WITH_TIMEOUT(envelopeTo("CarolVexa", 1),
                              QStringLiteral("<html><body><font color=\"#000000\">yo</body></html>"), 3000);
    // Bold and underline are the buddy-list window's, for every conversation.
    b->isBold = b->isUnderline = true;
    typeAndSend(toCarol, "yo");
    QTRY_COMPARE_WITH_TIMEOUT(envelopeTo("CarolVexa", 2),
                              QStringLiteral("<html><body><font color=\"#000000\"><u><b>yo</b></u></body></html>"),
                              3000);
    b->isBold = b->isUnderline = false;

    // Cancelling the dialog keeps the colour chosen before.
    h.modals.colourToPick = QColor();
    toBob->menuItem("FormatTextColor")->trigger();
    QCOMPARE(h.modals.colourDialogs, 2);
    QCOMPARE(toBob->EditField1->text(), QString());
    typeAndSend(toBob, "again");
    QCOMPARE(runWith(toBob->convo, " : again").color, kRed);
    QTRY_COMPARE_WITH_TIMEOUT(envelopeTo("BobVexa", 2),
                              QStringLiteral("<html><body><font color=\"#FF0000\">again</body></html>"), 3000);
}

// An item bound to nothing is disabled, so its shortcut does not take the key
// from the text controls: Ctrl+C copies from the history.
void ConversationTest::onlyHandledItemsAreLive()
{
    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    frmIM *w = openConversation(b, "Friends", "BobVexa");
    QVERIFY(w);

    QStringList live;
    for (QAction *action : w->menuWidget()->findChildren<QAction *>())
        if (!action->menu() && !action->isSeparator() && action->isEnabled())
            live << action->objectName();
    live.sort();
    QCOMPARE(live, (QStringList{"FileQuit", "FormatTextColor"}));

    QTest::keyClicks(w->EditField1, "copy me");
    QTest::keyClick(w->EditField1, Qt::Key_Return);
    QVERIFY(w->convo->text().contains("copy me"));
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    w->convo->setFocus();
    QTest::keyClick(w->convo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w->convo, Qt::Key_C, Qt::ControlModifier);
    QVERIFY(QGuiApplication::clipboard()->text().contains("copy me"));
}

void ConversationTest::waitingMessagesShownAtOneTick_data()
{
    QTest::addColumn<QString>("ownLine"); // sent while the messages wait; empty for none
    QTest::newRow("three waiting") << QString();
    QTest::newRow("own line sent while they wait") << QStringLiteral("sorry, was away");
}

void ConversationTest::waitingMessagesShownAtOneTick()
{
    QFETCH(QString, ownLine);
    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    const QStringList said{"are you there?", "hello??", "ok, call me when you're back"};
    QVERIFY(h.service().queueRaw(session()->aimsid,
                                 imXml("BobVexa", said[0]) + imXml("BobVexa", said[1]) + imXml("BobVexa", said[2])));
    QTRY_VERIFY_WITH_TIMEOUT(conversation("BobVexa"), 5000);
    frmIM *w = conversation("BobVexa");
    QCOMPARE(w->lstMsgQue->listCount(), 3); // before the first tick

    if (!ownLine.isEmpty())
        typeAndSend(w, ownLine);
    checkRenderedAtOneTick(w, ownLine.isEmpty() ? said : said + QStringList{ownLine});
    QCOMPARE(vexa::Window::withTitle<frmIM>("BobVexa").size(), 1);
}

// More stuck requests whose replies nobody reads than a host takes connections:
// the events poll and the messages still go through.
void ConversationTest::stuckRequestsHoldNothingBack_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("typing notices") << "/im/setTyping";
    QTest::newRow("add-buddy requests") << "/buddylist/addBuddy";
}

void ConversationTest::stuckRequestsHoldNothingBack()
{
    QFETCH(QString, path);
    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    ServiceClient bob(h.service());
    QVERIFY(bob.signIn("BobVexa", "builder"));
    frmIM *w = openConversation(b, "Friends", "BobVexa");
    QVERIFY(w);

    constexpr int kStuck = 8;
    const QStringList pals{"DaveVexa",  "EveVexa",  "FrankVexa", "GraceVexa",
                           "HeidiVexa", "IvanVexa", "JudyVexa",  "MalloryVexa"};
    QVERIFY(h.service().script(path, {}, 200, 0, "hang", kStuck));
    for (int i = 0; i < kStuck; ++i) {
        if (path == QLatin1String("/im/setTyping")) {
            // Typed slowly: each key starts a burst of its own.
            w->tmrTyping->setEnabled(false);
            QTest::keyClicks(w->EditField1, QStringLiteral("h"));
        } else {
            b->AddFren("Friends", pals[i]);
        }
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo(h.service(), path).size(), i + 1, 5000);
    }

    QVERIFY(bob.sendIM("AliceVexa", "<html><body>still there?</body></html>"));
    QTRY_VERIFY_WITH_TIMEOUT(w->convo->text().contains("still there?"), 8000);
    w->EditField1->setText(QString());
    typeAndSend(w, "yes, typing slowly");
    QTRY_VERIFY_WITH_TIMEOUT(textsSent(h.service(), "/im/sendIM").contains("yes, typing slowly"), 8000);
}

void ConversationTest::sentMessagesOutliveTheirWindow_data()
{
    conversationAndRoomRows();
}

void ConversationTest::sentMessagesOutliveTheirWindow()
{
    QFETCH(bool, room);
    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    vexa::MessageWindow *w = messageWindow(b, room);
    QVERIFY(w);
    const QString path = room ? QStringLiteral("/chat/sendMessage") : QStringLiteral("/im/sendIM");

    // Each reply leaves 1.5 s after its request came: the window closes with
    // three messages still to go.
    QVERIFY(h.service().script(path, {}, 200, 1500, "late", 4, "message"));
    const QStringList said{"on my way", "stuck in traffic", "ten more minutes", "here, where are you?"};
    for (const QString &line : said)
        typeAndSend(w, line);
    QVERIFY(w->close());
    QTRY_COMPARE_WITH_TIMEOUT(textsSent(h.service(), path), said, 15000);
}

void ConversationTest::resizeRule_data()
{
    QTest::addColumn<QSize>("content");
    QTest::addColumn<QRect>("convo");
    QTest::addColumn<QRect>("input");
    QTest::addColumn<QRect>("send");

    QTest::newRow("410x340") << QSize(410, 340) << QRect(2, 2, 409, 226) << QRect(2, 229, 409, 68)
                             << QRect(2, 297, 409, 51);
    QTest::newRow("600x500") << QSize(600, 500) << QRect(2, 2, 599, 333) << QRect(2, 336, 599, 100)
                             << QRect(2, 436, 599, 51);
    QTest::newRow("height 341") << QSize(410, 341) << QRect(2, 2, 409, 227) << QRect(2, 230, 409, 68)
                                << QRect(2, 298, 409, 51);
    QTest::newRow("64x64") << QSize(64, 64) << QRect(2, 2, 63, 42) << QRect(2, 45, 63, 12) << QRect(2, 57, 63, 51);
}

void ConversationTest::resizeRule()
{
    QFETCH(QSize, content);
    QFETCH(QRect, convo);
    QFETCH(QRect, input);
    QFETCH(QRect, send);

    frmIM *w = vexa::Window::create<frmIM>();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    // The menu bar may take more lines when the window narrows: adjust until the content fits.
    auto reached = [&] { return QSize(w->contentWidth(), w->contentHeight()) == content; };
    for (int attempt = 0; attempt < 3 && !reached(); ++attempt) {
        w->resize(w->width() + content.width() - w->contentWidth(),
                  w->height() + content.height() - w->contentHeight());
        (void)QTest::qWaitFor(reached, 500);
    }
    QCOMPARE(QSize(w->contentWidth(), w->contentHeight()), content);
    QCOMPARE(w->convo->geometry(), convo);
    QCOMPARE(w->EditField1->geometry(), input);
    QCOMPARE(w->cmdSend->geometry(), send);
}

void ConversationTest::longMessagesArriveWhole_data()
{
    QTest::addColumn<QString>("text");

    // Each travels as far more than 8 KiB of address.
    QTest::newRow("900 Chinese characters") << QStringLiteral("\u6211\u4eec\u660e\u5929\u89c1").repeated(180);
    QTest::newRow("3000 Cyrillic letters") << QStringLiteral("\u041f\u0440\u0438\u0432\u0435\u0442").repeated(500);
    QTest::newRow("200 short lines") << QStringLiteral("ok, 9 & <b>map</b>\n").repeated(200).chopped(1);
    QTest::newRow("1500 emoji") << QStringLiteral("\U0001F600\U0001F44D\U0001F3B5").repeated(500);
    QTest::newRow("1500 Greek letters")
        << QStringLiteral("\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1").repeated(188).left(1500);
}

// What Alice sends, Bob gets whole, however long it is in its address.
void ConversationTest::longMessagesArriveWhole()
{
    QFETCH(QString, text);
    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    ServiceClient bob(h.service());
    QVERIFY(bob.signIn("BobVexa", "builder"));
    frmIM *w = openConversation(b, "Friends", "BobVexa");
    QVERIFY(w);

    w->EditField1->setText(text);
    QTest::keyClick(w->EditField1, Qt::Key_Return);
    QCOMPARE(w->convo->text(), " AliceVexa : " + text + "\n");

    QString received;
    auto bobGotMessage = [&] {
        for (const auto &e : bob.fetchEvents())
            if (e.type == QLatin1String("IMEvent"))
                received = vexa::XmlDocument::parse(e.xml.toUtf8()).documentElement().at({1, 1}).text();
        return !received.isEmpty();
    };
    QTRY_VERIFY_WITH_TIMEOUT(bobGotMessage(), 10000);
    QCOMPARE(received, vexa::outgoingMessageHtml(text, kBlack, false, false, false));
}

// A buddy's name is shown as it is, whatever markup it looks like.
void ConversationTest::senderNameShownAsText()
{
    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    const QString sender = QStringLiteral("Tom<3 &amp; \u0396\u03c9\u03ae");
    QVERIFY(deliver(h, b, imXml(sender, "<html><body><i>see you</i></body></html>")));
    QTRY_VERIFY_WITH_TIMEOUT(conversation(sender), 5000);
    frmIM *w = conversation(sender);
    QTRY_VERIFY_WITH_TIMEOUT(w->convo->text().contains(" : "), 3000);
    QCOMPARE(w->convo->text(), " " + sender + " :  see you \n\n");
    QCOMPARE(runWith(w->convo, " " + sender + " : ").color, kRed);
    QVERIFY(runWith(w->convo, " see you").italic);
}

void ConversationTest::keyboardStaysWithWindowTypedIn_data()
{
    QTest::addColumn<QStringList>("writers"); // write while the user is halfway through the line
    QTest::addColumn<QString>("then");        // what the user asks for afterwards
    QTest::addColumn<QString>("front");       // the window that takes the keyboard for it

    const QStringList carol{"CarolVexa"};
    QTest::newRow("clicks the new window") << carol << "click CarolVexa"
                                           << "CarolVexa";
    QTest::newRow("two write; double click on one") << QStringList{"CarolVexa", "DaveVexa"} << "double click CarolVexa"
                                                    << "CarolVexa";
    QTest::newRow("double click on a buddy without a window") << carol << "double click DaveVexa"
                                                              << "DaveVexa";
    QTest::newRow("+ Buddy") << carol << "+ Buddy"
                             << "Add Buddy";
    QTest::newRow("Chat") << carol << "Chat"
                          << "Join Chat";
    QTest::newRow("Media Player menu") << carol << "Media Player"
                                       << "Media Player";
}

void ConversationTest::keyboardStaysWithWindowTypedIn()
{
    QFETCH(QStringList, writers);
    QFETCH(QString, then);
    QFETCH(QString, front);

    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    const QHash<QString, QString> passwords{
        {"BobVexa", "builder"}, {"CarolVexa", "p&ss word#1+%"}, {"DaveVexa", "dave"}};
    std::map<QString, ServiceClient> others;
    for (const QString &name : passwords.keys())
        QVERIFY(others.try_emplace(name, h.service()).first->second.signIn(name, passwords.value(name)));
    auto activeTitle = [] {
        auto *w = qobject_cast<vexa::Window *>(QApplication::activeWindow());
        return w ? w->title() : QString();
    };

    // Bob's message opens his window; the user clicks it and starts a line.
    QVERIFY(others.at("BobVexa").sendIM("AliceVexa", "<html><body>where shall we meet?</body></html>"));
    QTRY_VERIFY_WITH_TIMEOUT(conversation("BobVexa"), 5000);
    frmIM *bob = conversation("BobVexa");
    QVERIFY(QTest::qWaitForWindowExposed(bob));
    bob->activateWindow();
    QTRY_COMPARE(QApplication::focusWidget(), bob->EditField1);
    typeAtKeyboard(QString::fromUtf8("see you at the "));

    // Halfway through, others write: their windows open, and the keyboard stays.
    for (const QString &name : writers)
        QVERIFY(
            others.at(name).sendIM("AliceVexa", "<html><body>\xce\xb3\xce\xb5\xce\xb9\xce\xb1 &lt;3</body></html>"));
    for (const QString &name : writers) {
        QTRY_VERIFY_WITH_TIMEOUT(conversation(name), 5000);
        QVERIFY(QTest::qWaitForWindowExposed(conversation(name)));
    }
    typeAtKeyboard(QString::fromUtf8("station at nine \xe2\x80\x94 \xe9\xa7\x85\xe3\x81\xa7 <3\r"));
    const QString line = QString::fromUtf8("see you at the station at nine \xe2\x80\x94 \xe9\xa7\x85\xe3\x81\xa7 <3");
    QCOMPARE(activeTitle(), QStringLiteral("BobVexa"));
    QCOMPARE(bob->convo->text(), " BobVexa :  where shall we meet? \n\n AliceVexa : " + line + "\n");
    auto saidByAlice = [&] {
        QStringList said;
        for (const RecordedRequest &r : messagesSent(h.service()))
            if (r.value("aimsid") == session()->aimsid)
                said << r.value("t") + ": " + r.value("message");
        return said;
    };
    QTRY_COMPARE_WITH_TIMEOUT(
        saidByAlice(),
        QStringList{"BobVexa: <html><body><font color=\"#000000\">" + line.toHtmlEscaped() + "</body></html>"}, 5000);
    for (const QString &name : writers) {
        QVERIFY(conversation(name)->isVisible());
        QCOMPARE(conversation(name)->EditField1->text(), QString());
    }

    // A window the user asks for comes to the front with the keyboard.
    const QString name = then.section(u' ', -1);
    if (then.startsWith("click"))
        conversation(name)->activateWindow(); // as the window manager does for a click
    else if (then.startsWith("double click"))
        QVERIFY(openConversation(b, name == "DaveVexa" ? "Work" : "Friends", name));
    else if (then == "+ Buddy")
        b->cmdAdd->click();
    else if (then == "Chat")
        b->cmdChat->click();
    else
        b->menuItem("mnuMediaPlayer")->trigger();
    QTRY_COMPARE(activeTitle(), front);
    if (frmIM *w = conversation(front)) {
        QCOMPARE(QApplication::focusWidget(), w->EditField1);
        typeAtKeyboard(QStringLiteral("ok\r"));
        QVERIFY(w->convo->text().endsWith(" AliceVexa : ok\n"));
        QCOMPARE(bob->EditField1->text(), QString());
    }
}

namespace {

// Typed in one go, as a paste is, then sent with Return: the key helpers take ASCII only.
void say(vexa::MessageWindow *w, const QString &text)
{
    w->EditField1->insertPlainText(text);
    QTest::keyClick(w->EditField1, Qt::Key_Return);
}

// The texts as the service gets them inside the envelope.
QStringList escaped(const QStringList &texts)
{
    QStringList out;
    for (const QString &t : texts)
        out << vexa::escapeHtml(t);
    return out;
}

const QString kCyrillic = QString::fromUtf8("\xD0\xAF \xD1\x83\xD0\xB6\xD0\xB5 \xD0\xB2\xD1\x8B\xD1\x85\xD0\xBE"
                                            "\xD0\xB6\xD1\x83, \xD0\xB6\xD0\xB4\xD0\xB8 \xD1\x83 \xD0\xB2\xD1\x85"
                                            "\xD0\xBE\xD0\xB4\xD0\xB0");
const QString kJapanese = QString::fromUtf8("\xE9\x9B\xBB\xE8\xBB\x8A\xE3\x81\x8C\xE9\x81\x85\xE3\x82\x8C"
                                            "\xE3\x81\xA6\xE3\x82\x8B <3 \xE3\x81\x94\xE3\x82\x81\xE3\x82\x93");
const QString kGreek = QString::fromUtf8("ok & see you at 9 by the <b>\xCE\x91\xCE\xB8\xCE\xB7\xCE\xBD\xCE\xAC</b> "
                                         "caf\xC3\xA9");

} // namespace

void ConversationTest::messagesKeepTheirOrderAcrossWindows_data()
{
    QTest::addColumn<QString>("reopen"); // how the window comes back: "incoming", "room" or the title typed
    QTest::newRow("buddy writes, her window opens again") << "incoming";
    QTest::newRow("opened again in other letter case") << "BOBVEXA";
    QTest::newRow("room joined again") << "room";
}

// The outgoing order is the recipient's: the messages of a closed window still
// go first.
void ConversationTest::messagesKeepTheirOrderAcrossWindows()
{
    QFETCH(QString, reopen);
    const bool room = reopen == QLatin1String("room");
    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    const QString path = room ? QStringLiteral("/chat/sendMessage") : QStringLiteral("/im/sendIM");
    vexa::MessageWindow *w = messageWindow(b, room);
    QVERIFY(w);

    // The first reply leaves 12 s after its request came: the last message is
    // typed while the second still waits, even when the window takes a poll
    // or a join to come back on a loaded machine.
    QVERIFY(h.service().script(path, {}, 200, 12000, "late", 1, "message"));
    QVERIFY(h.service().script(path, {}, 200, 300, "late", 2, "message"));
    const QStringList said{kCyrillic, kJapanese, kGreek};
    say(w, said[0]);
    say(w, said[1]);
    QVERIFY(w->close());
    if (room) {
        w = joinedRoom("Lobby");
    } else if (reopen == QLatin1String("incoming")) {
        QVERIFY(h.service().queueRaw(session()->aimsid, imXml("BobVexa", "where are you?")));
        QTRY_VERIFY_WITH_TIMEOUT(conversation("BobVexa"), 5000);
        w = conversation("BobVexa");
    } else {
        auto *im = vexa::Window::create<frmIM>();
        im->SetWindowTitle(reopen);
        w = im;
    }
    QVERIFY(w);
    QVERIFY2(textsSent(h.service(), path).size() < 2, "the second message left before the window came back");
    say(w, said[2]);
    QTRY_COMPARE_WITH_TIMEOUT(textsSent(h.service(), path), escaped(said), 30000);
}

void ConversationTest::failedMessagesAreTold_data()
{
    // "conversation", "room", "joining" (typed while the room's join is under way)
    // or "unjoined" (typed after the room's join failed)
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("mode"); // "refuse", "none", or the script mode of the first message's reply
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    QTest::addColumn<int>("told"); // what the line says: a vexa::Delivery

    const int notSent = int(vexa::Delivery::NotSent);
    const int maybe = int(vexa::Delivery::MaybeNotSent);
    const QByteArray ok = "<response><statusCode>200</statusCode><statusText>OK</statusText></response>";
    QTest::newRow("no connection") << "conversation"
                                   << "refuse" << 0 << QByteArray() << notSent;
    // The service may have taken these: the request had left.
    QTest::newRow("closed without a reply") << "conversation"
                                            << "close" << 200 << ok << maybe;
    QTest::newRow("reply cut short") << "conversation"
                                     << "drop" << 200 << ok << maybe;
    QTest::newRow("414") << "conversation"
                         << "normal" << 414 << QByteArray("<html><body><h1>414 Request-URI Too Long</h1></body></html>")
                         << notSent;
    QTest::newRow("session expired, in a 200 reply")
        << "conversation"
        << "normal" << 200
        << QByteArray("<response><statusCode>461</statusCode><statusText>Invalid or expired session</statusText>"
                      "</response>")
        << notSent;
    // A 5xx may come after the service took it; a 2xx without the service's
    // status code is not its answer.
    QTest::newRow("503 in a room") << "room"
                                   << "normal" << 503
                                   << QByteArray("<html><body><h1>503 Service Unavailable</h1></body></html>") << maybe;
    QTest::newRow("a gateway passed it on, then 502")
        << "conversation"
        << "gateway" << 502
        << QByteArray("<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad "
                      "Gateway</h1></center>\r\n</body>\r\n</html>\r\n")
        << maybe;
    QTest::newRow("a gateway passed it on, then 504 in a room") << "room"
                                                                << "gateway" << 504 << QByteArray() << maybe;
    QTest::newRow("a network's sign-in page, 200")
        << "conversation"
        << "normal" << 200
        << QByteArray("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Wi-Fi \xe2\x80\x94 sign in</title>"
                      "</head><body><form action=\"/portal\"><p>Accept the terms &amp; continue</p></form></body>"
                      "</html>\n")
        << maybe;
    QTest::newRow("a refusal cut short, no length to tell")
        << "conversation"
        << "unsized" << 200 << QByteArray("<response><statusCode>461</statusCode><statusText>Invalid or exp") << maybe;
    QTest::newRow("empty 200 in a room") << "room"
                                         << "normal" << 200 << QByteArray() << maybe;
    QTest::newRow("not a member, in a 200 reply in a room")
        << "room"
        << "normal" << 200
        << QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<response>\n  <statusCode>462</statusCode>\n"
                      "  <statusText>Not a member of the chat</statusText>\n</response>\n")
        << notSent;
    QTest::newRow("404 in a room, typed during its join")
        << "joining"
        << "normal" << 404 << QByteArray("<html><body><h1>Not Found</h1></body></html>") << notSent;
    QTest::newRow("room whose join failed") << "unjoined"
                                            << "none" << 0 << QByteArray() << notSent;
}

// A message that does not get through is told under its echo, once, in the
// window that sent it, and how sure the client is of it; one answered with a
// 200 reply that says OK changes nothing.
void ConversationTest::failedMessagesAreTold()
{
    QFETCH(QString, where);
    QFETCH(QString, mode);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, told);
    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    DevService &s = h.service();
    const bool conversationRow = where == QLatin1String("conversation");
    const QString path = conversationRow ? QStringLiteral("/im/sendIM") : QStringLiteral("/chat/sendMessage");
    const bool unjoined = where == QLatin1String("unjoined");
    vexa::MessageWindow *w = nullptr;
    if (where == QLatin1String("conversation") || where == QLatin1String("room")) {
        w = messageWindow(b, !conversationRow);
    } else {
        // The service's own join, answered a second late; or an error page.
        QVERIFY(unjoined ? s.script("/chat/createAndJoinChat",
                                    QByteArray("<html><body><h1>502 Bad Gateway</h1></body></html>"), 502)
                         : s.script("/chat/createAndJoinChat", {}, 200, 1000, "late"));
        auto *room = vexa::Window::create<frmChatroom>();
        room->JoinChat("Lobby", "lobby");
        if (unjoined)
            QTRY_COMPARE_WITH_TIMEOUT(h.modals.messages, QStringList{frmChatroom::joinFailedText("Lobby")}, 5000);
        w = room;
    }
    QVERIFY(w);

    const bool scripted = mode != QLatin1String("refuse") && mode != QLatin1String("none");
    if (mode == QLatin1String("refuse"))
        QVERIFY(s.refuse(500));
    else if (scripted)
        QVERIFY(s.script(path, body, status, 0, mode, 1, "message"));
    const QString echo = QStringLiteral(" AliceVexa : ");
    say(w, kJapanese);
    const QString line = vexa::MessageWindow::undeliveredText(vexa::Delivery(told), kJapanese);
    const QString shown = echo + kJapanese + u'\n' + line + u'\n';
    QTRY_COMPARE_WITH_TIMEOUT(w->convo->text(), shown, 8000);
    QCOMPARE(runWith(w->convo, line).color, vexa::MessageWindow::notSentColor());

    // Nothing is sent again, not even when the connection closed before any
    // reply, and a message answered with 200 is not told.
    const qsizetype tries = textsSent(s, path).count(vexa::escapeHtml(kJapanese));
    QCOMPARE(tries, scripted ? 1 : 0);
    if (unjoined) {
        static_cast<frmChatroom *>(w)->JoinChat("Lobby", "lobby");
        QTRY_VERIFY_WITH_TIMEOUT(!static_cast<frmChatroom *>(w)->chatsid.isEmpty(), 5000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(s.send("GET", "/").error != QNetworkReply::ConnectionRefusedError, 5000);
    say(w, kCyrillic);
    QTRY_VERIFY_WITH_TIMEOUT(textsSent(s, path).contains(vexa::escapeHtml(kCyrillic)), 5000);
    QTest::qWait(300);
    QCOMPARE(w->convo->text(), shown + echo + kCyrillic + u'\n');
    QCOMPARE(textsSent(s, path).count(vexa::escapeHtml(kJapanese)), tries);
}

void ConversationTest::closingWhileTypingSaysStopped_data()
{
    conversationAndRoomRows();
}

// A window closed within a second of the last key says that the typing stopped
// as it closes, unless there is no session to say it with.
void ConversationTest::closingWhileTypingSaysStopped()
{
    QFETCH(bool, room);
    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    vexa::MessageWindow *w = messageWindow(b, room, "Tea Room");
    QVERIFY(w);
    const QString title = w->title();

    QTest::keyClicks(w->EditField1, QStringLiteral("on my w"));
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo(h.service(), "/im/setTyping").size(), 1, 3000);
    QVERIFY(w->tmrTyping->enabled());
    QVERIFY(w->close());
    QTRY_COMPARE_WITH_TIMEOUT(typingStops(h.service()).size(), 1, 3000);
    const RecordedRequest stop = typingStops(h.service()).first();
    QCOMPARE(stop.method, QStringLiteral("POST"));
    QCOMPARE(stop.value("t"), title);
    QCOMPARE(stop.value("aimsid"), session()->aimsid);
    if (room)
        return;

    // Signed out after the service ended the session: nothing goes.
    frmIM *again = openConversation(b, "Friends", "CarolVexa");
    QVERIFY(again);
    QVERIFY(h.service().forget(session()->aimsid));
    QTRY_COMPARE_WITH_TIMEOUT(h.modals.messages, QStringList{frmBuddy::sessionEndedText()}, 8000);
    QTest::keyClicks(again->EditField1, QStringLiteral("hello?"));
    QVERIFY(again->tmrTyping->enabled());
    QVERIFY(again->close());
    QTest::qWait(1500);
    QCOMPARE(typingStops(h.service()).size(), 1);
}

void ConversationTest::quittingLetsSentMessagesGo_data()
{
    QTest::addColumn<bool>("room");
    QTest::addColumn<QString>("mode"); // of the message replies: "late" (1.5 s after each request) or "hang"
    QTest::newRow("three slow messages") << false << "late";
    QTest::newRow("three slow messages in a room") << true << "late";
    QTest::newRow("service never answers") << false << "hang";
}

// Quitting: every window goes at once and nothing new is sent, but the
// program ends only once the messages shown as said have gone, or the limit
// has passed.
void ConversationTest::quittingLetsSentMessagesGo()
{
    QFETCH(bool, room);
    QFETCH(QString, mode);
    const bool hang = mode == QLatin1String("hang");
    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    const QString path = room ? QStringLiteral("/chat/sendMessage") : QStringLiteral("/im/sendIM");
    vexa::MessageWindow *w = messageWindow(b, room);
    QVERIFY(w);

    QVERIFY(h.service().script(path, {}, 200, 1500, mode, 3, "message"));
    const QStringList said{kGreek, kCyrillic, kJapanese};
    for (const QString &line : said)
        say(w, line);
    // The user quits while still counted as typing.
    QVERIFY(w->tmrTyping->enabled());
    QElapsedTimer clock;
    clock.start();
    vexa::finishClient(std::chrono::milliseconds(hang ? 2000 : 20000));
    const qint64 took = clock.elapsed();
    QVERIFY(vexa::Window::openWindows().isEmpty());
    if (hang) {
        QCOMPARE(textsSent(h.service(), path), escaped(said.mid(0, 1)));
        QVERIFY2(took >= 1950 && took < 15000, qPrintable(QString::number(took)));
    } else {
        QCOMPARE(textsSent(h.service(), path), escaped(said));
        // The last reply came before the end.
        QVERIFY2(took >= 3 * 1500 - 300, qPrintable(QString::number(took)));
    }
    QTest::qWait(1500);
    QCOMPARE(typingStops(h.service()).size(), 0);
}

void ConversationTest::failuresToldWhereTheRecipientIs_data()
{
    // "reopened": the conversation is closed and opened again; "closed": it is
    // closed; "room picked": the room window moves on to another room; "room
    // closed": the room window is closed.
    QTest::addColumn<QString>("after");
    QTest::newRow("conversation opened again") << "reopened";
    QTest::newRow("conversation closed") << "closed";
    QTest::newRow("another room picked") << "room picked";
    QTest::newRow("room window closed") << "room closed";
}

// A failure that comes once the sending window has moved on is told where its
// recipient is shown by then: a conversation opens for it unasked; a room
// window showing another room names the room the message was for.
void ConversationTest::failuresToldWhereTheRecipientIs()
{
    QFETCH(QString, after);
    const bool room = after.startsWith(QLatin1String("room"));
    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    DevService &s = h.service();
    const QString path = room ? QStringLiteral("/chat/sendMessage") : QStringLiteral("/im/sendIM");
    vexa::MessageWindow *w = messageWindow(b, room);
    QVERIFY(w);
    b->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), b);

    const QByteArray unavailable("<html><body><h1>503 Service Unavailable</h1></body></html>");
    QVERIFY(s.script(path, unavailable, 503, 1500, "normal", 1, "message"));
    say(w, kGreek);
    const QString first = vexa::MessageWindow::undeliveredText(vexa::Delivery::MaybeNotSent, kGreek);
    const QString echo = QStringLiteral(" AliceVexa : ");
    if (after == QLatin1String("reopened")) {
        QVERIFY(w->close());
        auto *again = vexa::Window::create<frmIM>();
        again->SetWindowTitle(QStringLiteral("BobVexa"));
        say(again, kCyrillic);
        QTRY_COMPARE_WITH_TIMEOUT(again->convo->text(), echo + kCyrillic + u'\n' + first + u'\n', 8000);
        QTRY_COMPARE_WITH_TIMEOUT(textsSent(s, path).last(), vexa::escapeHtml(kCyrillic), 5000);
        QCOMPARE(vexa::Window::withTitle<frmIM>("BobVexa").size(), 1);
    } else if (after == QLatin1String("closed")) {
        QVERIFY(w->close());
        QTRY_VERIFY_WITH_TIMEOUT(conversation("BobVexa"), 8000);
        frmIM *opened = conversation("BobVexa");
        QVERIFY(QTest::qWaitForWindowExposed(opened));
        QTRY_COMPARE_WITH_TIMEOUT(opened->convo->text(), first + u'\n', 3000);
        // Opened by the client itself: the keyboard stays where it was.
        QCOMPARE(QApplication::activeWindow(), b);
    } else if (after == QLatin1String("room picked")) {
        auto *lobby = static_cast<frmChatroom *>(w);
        // On its way before the window moves on: the two rooms' messages go
        // side by side, and the scripted reply is meant for this one.
        QTRY_VERIFY_WITH_TIMEOUT(textsSent(s, path).contains(vexa::escapeHtml(kGreek)), 5000);
        lobby->JoinChat("Tea Room", "tea-room");
        QTRY_VERIFY_WITH_TIMEOUT(!lobby->chatsid.isEmpty(), 5000);
        say(lobby, kJapanese);
        const QString told = vexa::MessageWindow::undeliveredText(vexa::Delivery::MaybeNotSent, kGreek, "Lobby");
        QTRY_VERIFY2_WITH_TIMEOUT(lobby->convo->text().contains(told + u'\n'), qPrintable(lobby->convo->text()), 8000);
        QCOMPARE(lobby->convo->text().count(vexa::MessageWindow::undeliveredText(vexa::Delivery::MaybeNotSent, "")), 0);
        QTRY_VERIFY_WITH_TIMEOUT(textsSent(s, path).contains(vexa::escapeHtml(kJapanese)), 5000);
    } else {
        QVERIFY(w->close());
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo(s, path).size(), 1, 5000);
        QTest::qWait(2500);
        // Nowhere shows the room: nothing opens for it.
        QVERIFY(!vexa::Window::find<frmChatroom>() && !vexa::Window::find<frmIM>());
    }
}

void ConversationTest::stalledMessagesHoldBackNoJoin_data()
{
    QTest::addColumn<QString>("mode"); // of the message replies
    QTest::newRow("messages answered after 20 s") << "late";
    QTest::newRow("messages never answered") << "hang";
}

// Messages go on connections of their own: six stalled in six conversations
// hold back neither the room lists nor a join.
void ConversationTest::stalledMessagesHoldBackNoJoin()
{
    QFETCH(QString, mode);
    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    const QStringList buddies{"BobVexa",
                              "CarolVexa",
                              "DaveVexa",
                              QString::fromUtf8("Zo\xC3\xAB"),
                              QString::fromUtf8("\xE5\xB1\xB1\xE7\x94\xB0"),
                              "Tom<3"};
    QVERIFY(h.service().script("/im/sendIM", {}, 200, 20000, mode, int(buddies.size()), "message"));
    for (const QString &buddy : buddies) {
        auto *w = vexa::Window::create<frmIM>();
        w->SetWindowTitle(buddy);
        say(w, kCyrillic);
    }
    QTRY_COMPARE_WITH_TIMEOUT(messagesSent(h.service()).size(), buddies.size(), 5000);

    b->cmdChat->click();
    auto *browser = vexa::Window::find<vexa::frmJoinChat>();
    QVERIFY(browser);
    QTRY_VERIFY_WITH_TIMEOUT(browser->ListBox1->listCount() > 0, 5000);
    QVERIFY(joinedRoom("Lobby"));
}

void ConversationTest::linesHeldAtCloseAreShown_data()
{
    QTest::addColumn<bool>("quit"); // the user quits rather than closing the window
    QTest::newRow("window closed") << false;
    QTest::newRow("quitting") << true;
}

// Messages that reached a conversation window since its last render tick are
// not lost when it closes: they open the conversation again, unasked, as if
// they had come just after the close. Quitting drops them with the windows.
void ConversationTest::linesHeldAtCloseAreShown()
{
    QFETCH(bool, quit);
    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    frmIM *w = openConversation(b, "Friends", "BobVexa");
    QVERIFY(w);
    b->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), b);

    const QStringList said{kGreek, kJapanese, "a & b <3"};
    QVERIFY(h.service().queueRaw(session()->aimsid, imXml("BobVexa", said[0].toHtmlEscaped()) +
                                                        imXml("BobVexa", said[1].toHtmlEscaped()) +
                                                        imXml("BobVexa", said[2].toHtmlEscaped())));
    QTRY_VERIFY_WITH_TIMEOUT(w->lstMsgQue->listCount() == 3, 5000);
    if (quit) {
        vexa::finishClient(std::chrono::milliseconds(2000));
        QTest::qWait(1000);
        QVERIFY(vexa::Window::openWindows().isEmpty());
        return;
    }
    QVERIFY(w->close());
    frmIM *again = conversation("BobVexa");
    QVERIFY(again && again != w);
    QVERIFY(QTest::qWaitForWindowExposed(again));
    QTRY_VERIFY_WITH_TIMEOUT(again->lstMsgQue->listCount() == 0, 3000);
    const QString shown = again->convo->text();
    qsizetype at = 0;
    for (const QString &line : said) {
        at = shown.indexOf(line, at);
        QVERIFY2(at >= 0, qPrintable(shown));
    }
    QCOMPARE(QApplication::activeWindow(), b);
}

void ConversationTest::quittingEndsTheSession_data()
{
    QTest::addColumn<bool>("signedIn"); // false: the service ended the session before the user quit
    QTest::newRow("signed in") << true;
    QTest::newRow("signed out by the service") << false;
}

// Quitting ends the session, once the messages shown as said have gone: the
// service no longer counts the user present, and keeps what is sent to them
// for their next sign-in.
void ConversationTest::quittingEndsTheSession()
{
    QFETCH(bool, signedIn);
    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    DevService &s = h.service();
    const QString aimsid = session()->aimsid;
    if (!signedIn) {
        QVERIFY(s.forget(aimsid));
        QTRY_COMPARE_WITH_TIMEOUT(h.modals.messages, QStringList{frmBuddy::sessionEndedText()}, 8000);
    } else {
        frmIM *w = openConversation(b, "Friends", "BobVexa");
        QVERIFY(w);
        QVERIFY(s.script("/im/sendIM", {}, 200, 1000, "late", 1, "message"));
        say(w, kJapanese);
    }
    vexa::finishClient(std::chrono::seconds(20));

    QStringList order;
    for (const RecordedRequest &r : s.requests())
        if (r.path == QLatin1String("/aim/endSession") || (r.path == QLatin1String("/im/sendIM") && r.has("message")))
            order << r.target;
    if (!signedIn) {
        QVERIFY2(order.isEmpty(), qPrintable(order.join(u'\n')));
        return;
    }
    QCOMPARE(order.size(), 2);
    QVERIFY(order[0].startsWith("/im/sendIM?"));
    QCOMPARE(order[1], "/aim/endSession?f=xml&aimsid=" + QUrl::toPercentEncoding(aimsid));

    // Said right after the quit: it waits for the next sign-in.
    ServiceClient bob(s);
    QVERIFY(bob.signIn("BobVexa", "builder"));
    QVERIFY(bob.sendIM("AliceVexa", "<html><body>" + kCyrillic.toHtmlEscaped() + " &amp; bye</body></html>"));
    b = signInAlice(h);
    QVERIFY(b);
    QTRY_VERIFY_WITH_TIMEOUT(conversation("BobVexa"), 8000);
    QTRY_VERIFY_WITH_TIMEOUT(conversation("BobVexa")->convo->text().contains(kCyrillic + " & bye"), 5000);
}

void ConversationTest::quittingEndsTheSessionAfterQueuedMessages_data()
{
    conversationAndRoomRows();
}

// A message still in the client at the quit, waiting behind one whose reply is
// slow, goes before the session ends, and the service takes it.
void ConversationTest::quittingEndsTheSessionAfterQueuedMessages()
{
    QFETCH(bool, room);
    ClientHarness h;
    DevService &s = h.service();
    ServiceClient bob(s);
    QVERIFY(bob.signIn("BobVexa", "builder"));
    if (room)
        QVERIFY(!bob.joinChat("Lobby").isEmpty());
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    const QString aimsid = session()->aimsid;
    const QString path = room ? QStringLiteral("/chat/sendMessage") : QStringLiteral("/im/sendIM");
    vexa::MessageWindow *w = messageWindow(b, room);
    QVERIFY(w);

    // The service takes the first at once and answers it 1.5 s later; the
    // second waits behind it in the client when the user quits.
    QVERIFY(s.script(path, {}, 200, 1500, "late", 1, "message"));
    const QStringList said{QString::fromUtf8("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, "
                                             "\xE4\xBD\xA0\xE5\xA5\xBD & 100%"),
                           kJapanese};
    say(w, said[0]);
    say(w, said[1]);
    QVERIFY2(textsSent(s, path).size() < 2, "the second message left before the quit");
    vexa::finishClient(std::chrono::seconds(20));

    QStringList order;
    for (const RecordedRequest &r : s.requests()) {
        if (r.path == path && r.has("message"))
            order << unwrapped(r.value("message"));
        else if (r.path == QLatin1String("/aim/endSession"))
            order << r.target;
    }
    const QString ended = "/aim/endSession?f=xml&aimsid=" + QString::fromLatin1(QUrl::toPercentEncoding(aimsid));
    QCOMPARE(order, escaped(said) << ended);
    QCOMPARE(textsReceived(bob), escaped(said));
}

VEXA_TEST_MAIN(ConversationTest)
#include "conversation_test.moc"
