// The buddy tree against the development service: groups, unfolding, presence,
// double clicks, later buddy lists and adding buddies.

#include "buddyhelpers.h"
#include "clientharness.h"
#include "devservice.h"
#include "serviceclient.h"

#include "app/app.h"
#include "buddies/frmaddbud.h"
#include "conversation/frmim.h"
#include "platform/controls.h"
#include "platform/text.h"

#include <QTest>

using namespace buddytest;
using vexa::frmBuddy;
using vexa::frmIM;

namespace {

// Sends the whole click sequence at the centre of the row's rectangle in the viewport. A failed
// check here returns only from this helper, but the test is already marked failed.
void doubleClick(vexa::Listbox *list, Row *row)
{
    const QRect r = list->visualRect(list->listModel()->indexOf(row));
    QVERIFY2(r.isValid(), "the row is not laid out");
    // As the window system delivers it: press and release, then the double click and its release.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, r.center());
}

// Titles of the open conversation windows, in openWindows order. Windows of any other kind are
// skipped.
QStringList conversationTitles()
{
    QStringList titles;
    for (vexa::Window *w : vexa::Window::openWindows())
        if (qobject_cast<frmIM *>(w))
            titles << w->title();
    return titles;
}

} // namespace

// Each test builds its own ClientHarness and, through the helpers, signs in as AliceVexa before
// acting on the buddy tree.
class BuddiesTest : public QObject {
    Q_OBJECT

private slots:
    void groupsInEventOrder();
    void unfoldingShowsPresence();
    void presenceEvents_data();
    void presenceEvents();
    void doubleClickOnGroupOnlyOpensAndShuts();
    void doubleClickOnBuddyOpensOneConversation();
    void laterListWritesEachGroupByName();
    void addBuddyThroughWindow();
    void addBuddyOpenedBeforeBuddyList();
    void oddNamesAreEncoded();
};

void BuddiesTest::groupsInEventOrder()
{
    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);

    // The top level holds the groups in the order of the first buddy list, and every top row is a
    // folder.
    QCOMPARE(topTexts(b), QStringList({"Friends", "Work", "Family"}));
    for (int i = 0; i < b->buddylist->listCount(); ++i)
        QVERIFY(b->buddylist->row(i)->folder);
    QCOMPARE(b->budcatz, QStringList({"Friends", "Work", "Family"}));
    QCOMPARE(b->cats.size(), 3);
    for (const QString &g : b->budcatz)
        QCOMPARE(b->cats.value(vexa::foldKey(g)), 1);

    // The own name stands in the Work group; no member list holds it.
    QCOMPARE(b->memberList("Friends"), QStringLiteral("BobVexa,CarolVexa"));
    QCOMPARE(b->memberList("Work"), QStringLiteral("DaveVexa"));
    // Family has no buddies, so its member list is empty.
    QCOMPARE(b->memberList("Family"), QString());
    for (const char *name : {"BobVexa", "CarolVexa", "DaveVexa"})
        QCOMPARE(b->stateOf(name), QStringLiteral("offline"));
}

void BuddiesTest::unfoldingShowsPresence()
{
    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);

    for (const char *g : {"Friends", "Work", "Family"})
        b->buddylist->setRowExpanded(folderRow(b, g), true);
    QCOMPARE(childTexts(folderRow(b, "Friends")), QStringList({"BobVexa", "CarolVexa"}));
    QCOMPARE(childTexts(folderRow(b, "Work")), QStringList({"DaveVexa"}));
    QCOMPARE(childTexts(folderRow(b, "Family")), QStringList());
    for (const char *name : {"BobVexa", "CarolVexa", "DaveVexa"})
        QCOMPARE(pictureState(b, buddyRow(b, name)), QStringLiteral("offline"));

    // A second client on the same service signs in as Bob, so his presence reaches Alice through
    // her next events fetch. That is why the checks below retry for up to five seconds.
    ServiceClient bob(h.service());
    QVERIFY(bob.signIn("BobVexa", "builder"));
    QTRY_COMPARE_WITH_TIMEOUT(pictureState(b, buddyRow(b, "BobVexa")), QStringLiteral("online"), 5000);
    QCOMPARE(pictureState(b, buddyRow(b, "CarolVexa")), QStringLiteral("offline"));

    // Ending Bob's session turns him offline for Alice.
    QVERIFY(bob.endSession());
    QTRY_COMPARE_WITH_TIMEOUT(pictureState(b, buddyRow(b, "BobVexa")), QStringLiteral("offline"), 5000);

    // Shut and opened again, the rows are made anew from the states held.
    b->buddylist->setRowExpanded(folderRow(b, "Friends"), false);
    // Shutting the group removes its child rows, so no Bob row is found.
    QVERIFY(!buddyRow(b, "BobVexa"));
    // The event goes straight to Alice's session while Friends is shut. stateOf still follows it,
    // though no row shows it.
    h.service().queueRaw(session()->aimsid, presenceXml("CarolVexa", "away"));
    QTRY_COMPARE_WITH_TIMEOUT(b->stateOf("CarolVexa"), QStringLiteral("away"), 5000);
    b->buddylist->setRowExpanded(folderRow(b, "Friends"), true);
    QCOMPARE(pictureState(b, buddyRow(b, "CarolVexa")), QStringLiteral("away"));
}

// Rows cover a name in another letter case, two known states, an unknown state, and a name in no
// group.
void BuddiesTest::presenceEvents_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("bobPicture");

    QTest::newRow("name in another case") << "bOBvEXA"
                                          << "away"
                                          << "away";
    QTest::newRow("idle") << "BobVexa"
                          << "idle"
                          << "idle";
    QTest::newRow("mobile") << "BobVexa"
                            << "mobile"
                            << "mobile";
    QTest::newRow("unknown state keeps the picture") << "BobVexa"
                                                     << "dancing"
                                                     << "offline";
    QTest::newRow("unlisted name") << "ZedVexa"
                                   << "online"
                                   << "offline";
}

void BuddiesTest::presenceEvents()
{
    QFETCH(QString, name);
    QFETCH(QString, state);
    QFETCH(QString, bobPicture);

    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    b->buddylist->setRowExpanded(folderRow(b, "Friends"), true);
    // A snapshot of every row's text and hidden cell. Presence must change pictures only, never
    // these cells.
    const QStringList before = treeCells(b);

    // deliver returns once the reply carrying the event has been handled, so the checks below need
    // no retry.
    QVERIFY(deliver(h, b, presenceXml(name, state)));
    // The state is looked up by the name exactly as sent. The "bOBvEXA" row shows that the match
    // ignores letter case, since Bob's picture changes too.
    QCOMPARE(b->stateOf(name), state);
    QCOMPARE(pictureState(b, buddyRow(b, "BobVexa")), bobPicture);
    QCOMPARE(pictureState(b, buddyRow(b, "CarolVexa")), QStringLiteral("offline"));
    QCOMPARE(treeCells(b), before);
}

void BuddiesTest::doubleClickOnGroupOnlyOpensAndShuts()
{
    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    // Counting the windows first shows afterwards that double clicks on a group open none.
    const int windows = int(vexa::Window::openWindows().size());
    Row *friends = folderRow(b, "Friends");

    doubleClick(b->buddylist, friends);
    QVERIFY(b->buddylist->isExpanded(friends));
    QCOMPARE(childTexts(friends), QStringList({"BobVexa", "CarolVexa"}));

    doubleClick(b->buddylist, friends);
    QVERIFY(!b->buddylist->isExpanded(friends));
    // Shutting drops the child rows themselves rather than only hiding them.
    QVERIFY(friends->children.empty());
    QCOMPARE(vexa::Window::openWindows().size(), windows);
    QVERIFY(conversationTitles().isEmpty());
}

void BuddiesTest::doubleClickOnBuddyOpensOneConversation()
{
    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    b->buddylist->setRowExpanded(folderRow(b, "Friends"), true);

    doubleClick(b->buddylist, buddyRow(b, "BobVexa"));
    QCOMPARE(conversationTitles(), QStringList({"BobVexa"}));
    // The check above proves there is exactly one such window, so first() is it.
    frmIM *im = vexa::Window::withTitle<frmIM>("BobVexa").first();
    QVERIFY(im->isVisible());
    // A new conversation starts with nothing waiting in its message queue.
    QCOMPARE(im->lstMsgQue->listCount(), 0);

    // A second double click brings up the open window, hidden or not.
    im->hide();
    doubleClick(b->buddylist, buddyRow(b, "BobVexa"));
    QCOMPARE(conversationTitles(), QStringList({"BobVexa"}));
    QVERIFY(im->isVisible());

    // A buddy named like a group is still a buddy.
    QVERIFY(deliver(h, b, buddyListXml({{"Friends", {"BobVexa", "CarolVexa", "Work"}}})));
    QCOMPARE(childTexts(folderRow(b, "Friends")), QStringList({"BobVexa", "CarolVexa", "Work"}));
    // buddyRow skips folder rows, so this clicks the buddy under Friends, not the Work group.
    doubleClick(b->buddylist, buddyRow(b, "Work"));
    QCOMPARE(conversationTitles(), QStringList({"BobVexa", "Work"}));
}

void BuddiesTest::laterListWritesEachGroupByName()
{
    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    b->buddylist->setRowExpanded(folderRow(b, "Friends"), true);
    QVERIFY(deliver(h, b, presenceXml("BobVexa", "online")));
    QCOMPARE(pictureState(b, buddyRow(b, "BobVexa")), QStringLiteral("online"));

    // Groups in another order, one of them open with child rows in the way, one new.
    QVERIFY(deliver(h, b,
                    buddyListXml({{"Family", {"ZoeVexa"}},
                                  {"Work", {"DaveVexa", "EveVexa"}},
                                  {"Friends", {"BobVexa", "aliceVEXA"}},
                                  {"Pals", {"CarolVexa"}}})));

    QCOMPARE(b->budcatz, QStringList({"Friends", "Work", "Family", "Pals"}));
    QCOMPARE(b->cats.size(), 4);
    // Groups keep their first order and Pals comes last. Only Friends is open, so it alone has
    // child rows. The own name, "aliceVEXA" in another case, is left out of both Friends' child
    // rows and its hidden member list. Work's hidden cell now reads "DaveVexa,EveVexa", and child
    // rows carry an empty hidden cell.
    QCOMPARE(treeCells(b), QStringList({"Friends|BobVexa", "  BobVexa|", "Work|DaveVexa,EveVexa", "Family|ZoeVexa",
                                        "Pals|CarolVexa"}));
    // A known buddy keeps its state; only the new names start offline.
    QCOMPARE(pictureState(b, buddyRow(b, "BobVexa")), QStringLiteral("online"));
    QCOMPARE(b->stateOf("BobVexa"), QStringLiteral("online"));
    // A buddy first seen in this list starts offline.
    QCOMPARE(b->stateOf("ZoeVexa"), QStringLiteral("offline"));
    QCOMPARE(b->stateOf("EveVexa"), QStringLiteral("offline"));
}

void BuddiesTest::addBuddyThroughWindow()
{
    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    b->buddylist->setRowExpanded(folderRow(b, "Friends"), true);
    b->buddylist->setRowExpanded(folderRow(b, "Work"), true);

    b->cmdAdd->click();
    // The add window opened by the click.
    auto *add = vexa::Window::instance<vexa::frmAddBud>();
    QVERIFY(add->isVisible());
    QStringList offered;
    for (int i = 0; i < add->popCatz->count(); ++i)
        offered << add->popCatz->itemText(i);
    // The menu offers the groups in budcatz order, with the first one chosen.
    QCOMPARE(offered, QStringList({"Friends", "Work", "Family"}));
    QCOMPARE(add->popCatz->text(), QStringLiteral("Friends"));

    auto addName = [&](const QString &name) {
        QTest::keyClicks(add->EditField1, name);
        add->btnAddFren->click();
    };

    // A buddy named like a group: its row must never be taken for the group.
    addName("Work");
    // A successful add clears the typed name.
    QCOMPARE(add->EditField1->text(), QString());
    QCOMPARE(b->memberList("Friends"), QStringLiteral("BobVexa,CarolVexa,Work"));
    QCOMPARE(childTexts(folderRow(b, "Friends")), QStringList({"BobVexa", "CarolVexa", "Work"}));
    QCOMPARE(pictureState(b, buddyRow(b, "Work")), QStringLiteral("offline"));

    // Index 1 is Work, in the order checked above.
    add->popCatz->setCurrentIndex(1);
    addName("EveVexa");
    QCOMPARE(b->memberList("Work"), QStringLiteral("DaveVexa,EveVexa"));
    QCOMPARE(childTexts(folderRow(b, "Work")), QStringList({"DaveVexa", "EveVexa"}));
    // The buddy row named Work, under Friends, has an empty hidden cell; only folder rows hold
    // member lists there.
    QCOMPARE(buddyRow(b, "Work")->cells[1], QString());
    QCOMPARE(b->stateOf("EveVexa"), QStringLiteral("offline"));

    // Several in quick succession: none may be lost on the way.
    add->popCatz->setCurrentIndex(2);
    // Names are added one after another without waiting for replies.
    for (const char *name : {"P1Vexa", "P2Vexa", "P3Vexa"})
        addName(name);
    QCOMPARE(b->memberList("Family"), QStringLiteral("P1Vexa,P2Vexa,P3Vexa"));

    // Entries are "buddy>group". Both lists are sorted, because the requests may reach the service
    // in any order.
    QStringList expected{"Work>Friends", "EveVexa>Work", "P1Vexa>Family", "P2Vexa>Family", "P3Vexa>Family"};
    auto sent = [&] {
        QStringList seen;
        for (const RecordedRequest &r : requestsTo(h.service(), "/buddylist/addBuddy"))
            seen << r.value("buddy") + u'>' + r.value("group");
        seen.sort();
        return seen;
    };
    expected.sort();
    // Retries until all five requests have been recorded by the service.
    QTRY_COMPARE_WITH_TIMEOUT(sent(), expected, 5000);
}

void BuddiesTest::addBuddyOpenedBeforeBuddyList()
{
    ClientHarness h;
    h.start();
    // The first buddy list comes well after the buddy-list window has opened.
    QVERIFY(h.service().script("/aim/fetchEvents", {}, 200, 1500, QStringLiteral("late")));
    frmBuddy *b = h.signIn(QStringLiteral("AliceVexa"), QStringLiteral("wonderland"));
    QVERIFY(b);
    // The first events reply has not come yet, so there are no groups.
    QVERIFY(b->budcatz.isEmpty());
    b->cmdAdd->click();
    // find gives null unless the window is open, so this shows the click opened it even with no
    // groups.
    auto *add = vexa::Window::find<vexa::frmAddBud>();
    QVERIFY(add);
    auto offered = [add] {
        QStringList groups;
        for (int i = 0; i < add->popCatz->count(); ++i)
            groups << add->popCatz->itemText(i);
        return groups;
    };
    QCOMPARE(offered(), QStringList());

    // No group to add to: the typed name waits, nothing is added or sent.
    QTest::keyClicks(add->EditField1, QStringLiteral("ZoeVexa"));
    add->btnAddFren->click();
    // With no group, the click keeps the typed name.
    QCOMPARE(add->EditField1->text(), QStringLiteral("ZoeVexa"));
    // An empty state means the name was never recorded.
    QCOMPARE(b->stateOf("ZoeVexa"), QString());

    // Once the list is in, "+ Buddy" offers its groups in the open window.
    QTRY_VERIFY_WITH_TIMEOUT(!b->budcatz.isEmpty(), 5000);
    b->cmdAdd->click();
    // A second click reuses the window that is already open.
    QCOMPARE(vexa::Window::find<vexa::frmAddBud>(), add);
    QCOMPARE(offered(), QStringList({"Friends", "Work", "Family"}));
    QCOMPARE(add->popCatz->text(), QStringLiteral("Friends"));

    // A group that comes later joins the menu; the one chosen stays chosen.
    add->popCatz->setCurrentIndex(1);
    // This list adds Pals but leaves out Work.
    QVERIFY(deliver(h, b, buddyListXml({{"Friends", {"BobVexa"}}, {"Pals", {"CarolVexa"}}})));
    b->cmdAdd->click();
    QCOMPARE(offered(), QStringList({"Friends", "Work", "Family", "Pals"}));
    // After the menu is refilled, the choice stays Work, and the name still waits in the field.
    QCOMPARE(add->popCatz->text(), QStringLiteral("Work"));
    QCOMPARE(add->EditField1->text(), QStringLiteral("ZoeVexa"));

    add->btnAddFren->click();
    QCOMPARE(add->EditField1->text(), QString());
    // Work keeps DaveVexa from the first list, although the later list left it out; ZoeVexa joins
    // after him.
    QCOMPARE(b->memberList("Work"), QStringLiteral("DaveVexa,ZoeVexa"));
    // Exactly one request: the earlier click, made with no group, sent nothing.
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo(h.service(), "/buddylist/addBuddy").size(), 1, 5000);
    const RecordedRequest sent = requestsTo(h.service(), "/buddylist/addBuddy").first();
    QCOMPARE(sent.value("buddy") + u'>' + sent.value("group"), QStringLiteral("ZoeVexa>Work"));
}

void BuddiesTest::oddNamesAreEncoded()
{
    ClientHarness h;
    frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    // "&", "+", "=", "%" and blanks would each split or alter a query if left unencoded.
    const QString odd = QStringLiteral("Zed & Co+1=%");
    const QString group = QStringLiteral("R&D +");
    // A group with no buddies, added last to the groups.
    QVERIFY(deliver(h, b, buddyListXml({{group, {}}})));
    QCOMPARE(b->budcatz.last(), group);

    Row *groupRow = folderRow(b, group);
    b->buddylist->setRowExpanded(groupRow, true);
    b->cmdAdd->click();
    auto *add = vexa::Window::instance<vexa::frmAddBud>();
    add->popCatz->setCurrentIndex(add->popCatz->findText(group));
    QTest::keyClicks(add->EditField1, odd);
    add->btnAddFren->click();
    QCOMPARE(childTexts(groupRow), QStringList({odd}));
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo(h.service(), "/buddylist/addBuddy").size(), 1, 5000);
    const RecordedRequest addReq = requestsTo(h.service(), "/buddylist/addBuddy").first();
    // The value decodes back to the exact name. In the address, encodeurl turned "&" into "%26",
    // "+" into "%2B", "=" into "%3D", "%" into "%25" and the blank into "%20".
    QCOMPARE(addReq.value("buddy"), odd);
    QCOMPARE(addReq.value("group"), group);
    QCOMPARE(addReq.value("aimsid"), session()->aimsid);

    doubleClick(b->buddylist, buddyRow(b, odd));
    QCOMPARE(conversationTitles(), QStringList({odd}));
    frmIM *im = vexa::Window::withTitle<frmIM>(odd).first();
    QTest::keyClicks(im->EditField1, "x");
    // Typing a key and then pressing Return sends the message.
    QTest::keyClick(im->EditField1, Qt::Key_Return);

    // The typing notice goes to the chat host's setTyping, with the buddy's name as t.
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo(h.service(), "/im/setTyping").size(), 1, 5000);
    QCOMPARE(requestsTo(h.service(), "/im/setTyping").first().value("t"), odd);
    // The message, then the typing-stopped notice a second after the last key.
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo(h.service(), "/im/sendIM").size(), 2, 5000);
    // The message and the typing-stopped notice both name the buddy and the session exactly.
    for (const RecordedRequest &r : requestsTo(h.service(), "/im/sendIM")) {
        QCOMPARE(r.value("t"), odd);
        QCOMPARE(r.value("aimsid"), session()->aimsid);
    }
}

VEXA_TEST_MAIN(BuddiesTest)
#include "buddies_test.moc"
