#include "clientharness.h"
#include "signinhelpers.h"

#include "app/app.h"
#include "buddies/frmbuddy.h"
#include "platform/menubar.h"
#include "platform/window.h"
#include "signin/frmlogin.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

constexpr int kLoopNotEnded = 99;

// Runs the application's event loop, does `act` inside it and returns the loop's
// exit code, or kLoopNotEnded when the client has not ended it in time.
// QApplication::exec rather than a QEventLoop: an exit() reaching a loop outside
// exec leaves Qt's quit flag raised, and every later wait of the test would
// return at once.
int exitCodeAfter(const std::function<void()> &act)
{
    // Only the client may end the loop: Qt would otherwise quit by itself when
    // the last visible window goes.
    QApplication::setQuitOnLastWindowClosed(false);
    QTimer::singleShot(0, qApp, act);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(kLoopNotEnded); });
    guard.start(5000);
    const int code = QApplication::exec();
    QApplication::setQuitOnLastWindowClosed(true);
    return code;
}

// Every item of a menu bar widget, menus and their items, in bar order.
QList<QAction *> flatten(const QMenuBar *bar)
{
    QList<QAction *> all;
    for (QAction *menuAction : bar->actions()) {
        all.append(menuAction);
        all.append(menuAction->menu()->actions());
    }
    return all;
}

} // namespace

class StartupTest : public QObject {
    Q_OBJECT

private slots:
    void version();
    void signInWindowIsTheFirstAndOnlyWindow();
    void menuBarItems_data();
    void menuBarItems();
    void menuBarOrder();
    void exitEndsTheLoopQuietly();
    void closingTheBuddyListEndsTheLoopQuietly();
};

void StartupTest::version()
{
    // Both are the client's own: Qt would otherwise report none and the test program's file name.
    QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("0.0.4"));
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Vexa"));
}

void StartupTest::signInWindowIsTheFirstAndOnlyWindow()
{
    ClientHarness client;
    client.start();

    QCOMPARE(vexa::Window::openWindows().size(), 1);
    auto *login = qobject_cast<vexa::frmLogin *>(vexa::Window::openWindows().first());
    QVERIFY(login);
    QVERIFY(QTest::qWaitForWindowExposed(login));
    QWidgetList shown;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible())
            shown.append(w);
    QCOMPARE(shown, QWidgetList{login});

    QCOMPARE(login->title(), QStringLiteral("Vexa"));
    QCOMPARE(login->contentWidth(), 177);
    QCOMPARE(login->contentHeight(), 324);
    QCOMPARE(login->minimumSize(), login->maximumSize());
    QVERIFY(!(login->windowFlags() & Qt::WindowMaximizeButtonHint));

    QCOMPARE(vexa::Window::applicationMenuBar(), &vexa::MenuBar1());
    auto *bar = qobject_cast<QMenuBar *>(login->menuWidget());
    QVERIFY(bar);
    QVERIFY(bar->isVisible());
}

void StartupTest::menuBarItems_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shortcut");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("FileMenu") << "&File"
                              << "" << true << true;
    QTest::newRow("FileQuit") << "E&xit"
                              << "Ctrl+Q" << true << true;
    QTest::newRow("UntitledMenu4") << ""
                                   << "" << true << false;
    QTest::newRow("EditMenu") << "&Edit"
                              << "" << true << true;
    QTest::newRow("EditUndo") << "&Undo"
                              << "Ctrl+Z" << true << false;
    QTest::newRow("UntitledMenu3") << "-"
                                   << "" << true << false;
    QTest::newRow("EditCut") << "Cu&t"
                             << "Ctrl+X" << true << false;
    QTest::newRow("EditCopy") << "&Copy"
                              << "Ctrl+C" << true << false;
    QTest::newRow("EditPaste") << "&Paste"
                               << "Ctrl+V" << true << false;
    QTest::newRow("EditClear") << "Clear"
                               << "" << true << false;
    QTest::newRow("UntitledMenu2") << ""
                                   << "" << true << false;
    QTest::newRow("FunMenu") << "Fun"
                             << "" << true << true;
    QTest::newRow("mnuMediaPlayer") << "Media Player"
                                    << "" << true << false;
    QTest::newRow("mnuLastFM") << "Last.FM"
                               << "" << false << false;
    QTest::newRow("UntitledMenu1") << ""
                                   << "" << true << false;
    QTest::newRow("UntitledMenu0") << ""
                                   << "" << true << true;
    QTest::newRow("UntitledMenu6") << ""
                                   << "" << true << false;
}

// The design tree and the widgets the sign-in window shows carry the same items.
// The sign-in window handles none of them: only quitting and the menus are live.
void StartupTest::menuBarItems()
{
    QFETCH(QString, text);
    QFETCH(QString, shortcut);
    QFETCH(bool, visible);
    QFETCH(bool, enabled);
    const QString name = QString::fromLatin1(QTest::currentDataTag());

    const vexa::MenuBar::Item *item = vexa::MenuBar1().child(name);
    QVERIFY(item);
    QCOMPARE(item->text, text);
    QCOMPARE(item->shortcut, QKeySequence(shortcut));
    QCOMPARE(item->visible, visible);

    ClientHarness client;
    client.start();
    QAction *action = client.login()->menuItem(name);
    QVERIFY(action);
    if (text == QLatin1String("-"))
        QVERIFY(action->isSeparator());
    else
        QCOMPARE(action->text(), text);
    QCOMPARE(action->shortcut(), QKeySequence(shortcut));
    QCOMPARE(action->isVisible(), visible);
    QCOMPARE(action->isEnabled(), enabled);
}

void StartupTest::menuBarOrder()
{
    const QStringList expected{"FileMenu",      "FileQuit",     "UntitledMenu4",  "EditMenu",  "EditUndo",
                               "UntitledMenu3", "EditCut",      "EditCopy",       "EditPaste", "EditClear",
                               "UntitledMenu2", "FunMenu",      "mnuMediaPlayer", "mnuLastFM", "UntitledMenu1",
                               "UntitledMenu0", "UntitledMenu6"};

    QStringList tree;
    for (const vexa::MenuBar::Item &menu : vexa::MenuBar1().menus()) {
        tree << menu.name;
        for (const vexa::MenuBar::Item &item : menu.children)
            tree << item.name;
    }
    QCOMPARE(tree, expected);

    ClientHarness client;
    client.start();
    QStringList shown;
    for (QAction *action : flatten(qobject_cast<QMenuBar *>(client.login()->menuWidget())))
        shown << action->objectName();
    QCOMPARE(shown, expected);
}

void StartupTest::exitEndsTheLoopQuietly()
{
    ClientHarness client;
    client.start();
    QAction *quit = client.login()->menuItem(QStringLiteral("FileQuit"));
    QVERIFY(quit);
    QVERIFY(quit->isEnabled());

    QCOMPARE(exitCodeAfter([quit] { quit->trigger(); }), 0);
    QCOMPARE(client.service().requests().size(), 0);
}

void StartupTest::closingTheBuddyListEndsTheLoopQuietly()
{
    ClientHarness client;
    client.start();
    vexa::frmBuddy *buddy = client.signIn(QStringLiteral("AliceVexa"), QStringLiteral("wonderland"));
    QVERIFY(buddy);
    // Closed just after the first events fetch reached the service: the next one
    // is a whole poll period away, so anything recorded later came after the close.
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo(client.service(), signintest::kFetch).size(), 1, 3000);
    const qsizetype before = client.service().requests().size();

    QCOMPARE(exitCodeAfter([buddy] { buddy->close(); }), 0);
    QTest::qWait(int(vexa::frmBuddy::kPollPeriodMs) + 500); // nothing may follow: no poll, no sign-off
    QCOMPARE(client.service().requests().size(), before);
}

VEXA_TEST_MAIN(StartupTest)

#include "startup_test.moc"
