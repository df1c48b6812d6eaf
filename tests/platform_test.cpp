/*
 * Tests the platform layer: Timer modes, the Window list with its lookups, the MenuBar tree and
 * the widgets and handlers built from it, the Listbox model, and Pictures loading from a
 * directory. Window keeps its open windows and Pictures its cache in state shared across tests, so
 * cleanup closes every window and resets Pictures after each test, and initTestCase clears the
 * application menu bar first. The Listbox tests attach QAbstractItemModelTester, so each change of
 * rows is also checked against Qt's model rules. The picture tests copy files from the build's
 * resource directory into temporary directories to control which pictures exist.
 */
#include "clientharness.h"

#include "app/app.h"
#include "platform/listbox.h"
#include "platform/menubar.h"
#include "platform/pictures.h"
#include "platform/timer.h"
#include "platform/window.h"
#include "vexaconfig.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

using vexa::Listbox;
using vexa::ListModel;
using vexa::MenuBar;
using vexa::MenuItemSpec;
using vexa::Pictures;
using vexa::Timer;
using vexa::Window;

namespace {

using K = MenuItemSpec;

// Each Menu row comes before its items, and menuTree expects them as its children. The last field
// is visibility, and the "-" text of FileLine makes a separator.
constexpr MenuItemSpec kMenus[] = {
    {1, K::Menu, "FileMenu", "&File", "", true},     {1, K::Item, "FileOpen", "&Open", "Ctrl+O", true},
    {1, K::Item, "FileLine", "-", "", true},         {1, K::Quit, "FileQuit", "E&xit", "Ctrl+Q", true},
    {2, K::Menu, "ViewMenu", "&View", "", true},     {2, K::Item, "ViewLive", "Live", "Ctrl+L", true},
    {2, K::Item, "ViewHidden", "Hidden", "", false}, {3, K::Menu, "HiddenMenu", "Secret", "", false},
    {3, K::Item, "HiddenItem", "Inside", "", true},
};

// A function-local static, so every window and the application share one bar that outlives them
// all.
const MenuBar &testMenuBar()
{
    static const MenuBar bar(kMenus);
    return bar;
}

// Fixed 200 by 100 size; visible and bar come from the window class that calls it.
Window::Design design(const QString &title, bool visible = true, const MenuBar *bar = nullptr)
{
    Window::Design d;
    d.size = QSize(200, 100);
    d.title = title;
    d.visible = visible;
    d.menuBar = bar;
    return d;
}

class PlainWindow : public Window {
    Q_OBJECT
public:
    PlainWindow() : Window(design(QStringLiteral("Plain"))) {}
    // Counts of eventOpen and eventClose calls, so tests can check each happens once per window.
    int opened = 0;
    int closed = 0;

protected:
    void eventOpen() override { ++opened; }
    void eventClose() override { ++closed; }
};

class HiddenWindow : public Window {
    Q_OBJECT
public:
    HiddenWindow() : Window(design(QStringLiteral("Hidden"), false)) {}
};

class ChatWindow : public Window {
    Q_OBJECT
public:
    // Empty title, so each test sets its own.
    ChatWindow() : Window(design(QString())) {}
};

class MenuWindow : public Window {
    Q_OBJECT
public:
    MenuWindow() : Window(design(QStringLiteral("Menus"), true, &testMenuBar())) {}
    // Binding FileOpen in this window enables that item here only; the lambda counts the runs.
    void bindOpen()
    {
        addMenuHandler(QStringLiteral("FileOpen"), [this] {
            ++opens;
            return true;
        });
    }
    int opens = 0;
};

QStringList titles(const QList<Window *> &windows)
{
    QStringList out;
    for (const Window *w : windows)
        out << w->title();
    return out;
}

// Widens a list of a Window subclass to QList<Window *> for the overload above.
template <class T> QStringList titles(const QList<T *> &windows)
{
    return titles(QList<Window *>(windows.begin(), windows.end()));
}

// The shown texts of the children of row (top level when null).
QStringList texts(const ListModel *model, const ListModel::Row *row = nullptr)
{
    QStringList out;
    // A null row maps to the root index, giving the top-level rows.
    const QModelIndex parent = model->indexOf(row);
    for (int i = 0; i < model->rowCount(parent); ++i)
        out << model->index(i, 0, parent).data().toString();
    return out;
}

QStringList cells(const ListModel::Rows &rows)
{
    QStringList out;
    for (const ListModel::Row *r : rows)
        out << r->cells[0] + u'/' + (r->parent ? r->parent->cells[0] : QString());
    return out;
}

// Separate pixmaps differ in cacheKey, which the tests compare to tell pictures apart.
QPixmap swatch(Qt::GlobalColor colour)
{
    QPixmap p(8, 8);
    p.fill(colour);
    return p;
}

const QStringList kPictureFiles{"away.gif", "idle.gif", "mobile.gif", "offline.gif", "online.gif", "vexasmpng2.png"};

bool copyPicture(const QString &file, const QString &dir)
{
    // QFile::copy does not overwrite an existing file, so each call expects a directory without
    // that file.
    return QFile::copy(QStringLiteral(VEXA_BUILD_RESOURCE_DIR "/") + file, dir + u'/' + file);
}

} // namespace

class PlatformTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void timerStartsInItsMode_data();
    void timerStartsInItsMode();
    void timerSingleShotRunsOnce();
    void timerRepeats();
    void timerReenableRestartsCountdown();
    void timerDisabledStaysQuiet_data();
    void timerDisabledStaysQuiet();

    void instanceFindsOrMakes();
    void createAlwaysMakes();
    void openWindowsInCreationOrder();
    void closedWindowLeavesList();
    void withTitle_data();
    void withTitle();
    void walkOutlivesClosing();
    void titleShownAsSet_data();
    void titleShownAsSet();
    void closeAll();

    void menuTree();
    void menuWidgets_data();
    void menuWidgets();
    void menuHandlerRunsInItsWindowOnly();
    void quitEndsEventLoop();

    void folderRows();
    void hiddenSecondCell();
    void rowPictures();
    void picturesByText();
    void folderOpensAndShuts();
    void replaceChildren();
    void rowsWithTextFollowsChanges();
    void removeKeepsPositions();

    void picturesLoadOnce();
    void missingPictureLookedUpAgain();
    void picturesForState_data();
    void picturesForState();

private:
    // Directory for picturesLoadOnce; it lives as long as the test object.
    QTemporaryDir m_pictures;
};

void PlatformTest::initTestCase()
{
    // Windows made by the tests get no application bar unless a test sets one.
    Window::setApplicationMenuBar(nullptr);
    QVERIFY(m_pictures.isValid());
}

void PlatformTest::cleanup()
{
    // Runs after each test so none finds windows or cached pictures left by an earlier one.
    Window::closeAll();
    Pictures::reset();
}

// Timer

void PlatformTest::timerStartsInItsMode_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("0 off") << 0 << false;
    QTest::newRow("1 single") << 1 << true;
    QTest::newRow("2 multiple") << 2 << true;
}

void PlatformTest::timerStartsInItsMode()
{
    QFETCH(int, mode);
    QFETCH(bool, enabled);
    // Per the row names, mode 1 (single) and 2 (multiple) start enabled and mode 0 (off) does not.
    Timer made(nullptr, mode, 250);
    QCOMPARE(made.mode(), mode);
    QCOMPARE(made.period(), 250);
    QCOMPARE(made.enabled(), enabled);

    // A timer built with no mode or period starts off, with a period of 1000.
    Timer set(nullptr);
    QCOMPARE(set.mode(), 0);
    QCOMPARE(set.period(), 1000);
    QVERIFY(!set.enabled());
    set.setMode(mode);
    QCOMPARE(set.enabled(), enabled);
    set.setMode(0);
    QVERIFY(!set.enabled());
}

void PlatformTest::timerSingleShotRunsOnce()
{
    Timer t(nullptr);
    t.setPeriod(30);
    QSignalSpy actions(&t, &Timer::action);
    t.setMode(Timer::Single);
    QVERIFY(t.enabled());
    QVERIFY(actions.wait(1000));
    // After its one shot the timer is disabled but stays in mode 1.
    QVERIFY(!t.enabled());
    QCOMPARE(t.mode(), 1);
    QTest::qWait(150);
    QCOMPARE(actions.size(), 1);

    // Enabling again gives one more shot.
    t.setEnabled(true);
    QVERIFY(actions.wait(1000));
    QTest::qWait(150);
    QCOMPARE(actions.size(), 2);
}

void PlatformTest::timerRepeats()
{
    Timer t(nullptr, Timer::Multiple, 20);
    QSignalSpy actions(&t, &Timer::action);
    // Three shots at 20 ms well within 2 s show the timer repeats.
    QTRY_VERIFY_WITH_TIMEOUT(actions.size() >= 3, 2000);
    QVERIFY(t.enabled());
    // Setting mode Off stops it: the count holds over the next 100 ms.
    t.setMode(Timer::Off);
    const qsizetype seen = actions.size();
    QTest::qWait(100);
    QCOMPARE(actions.size(), seen);
}

void PlatformTest::timerReenableRestartsCountdown()
{
    Timer t(nullptr, Timer::Single, 400);
    QSignalSpy actions(&t, &Timer::action);
    // 250 ms into a 400 ms countdown, disabling and enabling again restarts it from the full
    // period.
    QTest::qWait(250);
    t.setEnabled(false);
    t.setEnabled(true);
    QElapsedTimer sinceRestart;
    sinceRestart.start();
    QVERIFY(actions.wait(2000));
    // A countdown that went on would have run out 150 ms after the restart.
    QVERIFY2(sinceRestart.elapsed() >= 350, qPrintable(QString::number(sinceRestart.elapsed())));
}

void PlatformTest::timerDisabledStaysQuiet_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("enable");
    QTest::newRow("multiple disabled") << 2 << false;
    QTest::newRow("single disabled") << 1 << false;
    QTest::newRow("enabling mode 0") << 0 << true;
}

void PlatformTest::timerDisabledStaysQuiet()
{
    QFETCH(int, mode);
    QFETCH(bool, enable);
    Timer t(nullptr, mode, 20);
    QSignalSpy actions(&t, &Timer::action);
    // Enabling in mode 0 does not enable; disabling keeps the mode; either way no action fires.
    t.setEnabled(enable);
    QVERIFY(!t.enabled());
    QCOMPARE(t.mode(), mode);
    QTest::qWait(120);
    QCOMPARE(actions.size(), 0);
}

// Window

void PlatformTest::instanceFindsOrMakes()
{
    QVERIFY(Window::openWindows().isEmpty());
    // Finds the first listed window of the type or makes one, which is opened once: a second call
    // returns it without another eventOpen.
    PlainWindow *w = Window::instance<PlainWindow>();
    QVERIFY(w);
    QCOMPARE(w->opened, 1);
    QVERIFY(w->isVisible());
    QCOMPARE(w->title(), QStringLiteral("Plain"));
    QCOMPARE(Window::instance<PlainWindow>(), w);
    QCOMPARE(w->opened, 1);

    // Shown or not by the window's design; opened and listed either way.
    HiddenWindow *h = Window::instance<HiddenWindow>();
    QVERIFY(!h->isVisible());
    QCOMPARE(Window::instance<HiddenWindow>(), h);
    QCOMPARE(Window::openWindows(), (QList<Window *>{w, h}));
}

void PlatformTest::createAlwaysMakes()
{
    // Each call makes and opens a new window, even when one of the type is listed.
    PlainWindow *a = Window::create<PlainWindow>();
    PlainWindow *b = Window::create<PlainWindow>();
    QVERIFY(a != b);
    QCOMPARE(b->opened, 1);
    QVERIFY(b->isVisible());
    // The single-instance accessor takes the first one listed.
    QCOMPARE(Window::instance<PlainWindow>(), a);
}

void PlatformTest::openWindowsInCreationOrder()
{
    auto *a = Window::create<ChatWindow>();
    auto *b = Window::create<PlainWindow>();
    auto *c = Window::create<ChatWindow>();
    QCOMPARE(Window::openWindows(), (QList<Window *>{a, b, c}));
    // Deleting a window removes it from the list at once; the rest keep their order.
    delete b;
    QCOMPARE(Window::openWindows(), (QList<Window *>{a, c}));
}

void PlatformTest::closedWindowLeavesList()
{
    auto *a = Window::create<PlainWindow>();
    QPointer<PlainWindow> b = Window::create<PlainWindow>();
    auto *c = Window::create<ChatWindow>();
    // Only the first close returns true and calls eventClose; the second leaves closed at 1.
    QVERIFY(b->close());
    b->close();
    QCOMPARE(b->closed, 1);
    // Gone from the list at once, before the window itself is deleted, so that
    // nothing finds a closing window in the meantime.
    QCOMPARE(Window::openWindows(), (QList<Window *>{a, c}));
    QCOMPARE(Window::instance<PlainWindow>(), a);
    // Deletion follows later, through the event loop, which QTRY_VERIFY runs.
    QTRY_VERIFY(b.isNull());

    QPointer<PlainWindow> last = a;
    QVERIFY(a->close());
    // No PlainWindow is listed now, so instance makes a new one; the list holds c and it, hence 2.
    QVERIFY(Window::instance<PlainWindow>() != a);
    QTRY_VERIFY(last.isNull());
    QCOMPARE(Window::openWindows().size(), 2);
}

void PlatformTest::withTitle_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("chats");
    QTest::addColumn<QStringList>("plains");
    QTest::addColumn<QStringList>("any");
    // Whole titles are matched in any letter case, one type at a time, with Window matching every
    // type; "Bo" matches nothing, and case folding covers "JÜRGEN" against "Jürgen".
    QTest::newRow("letter case aside") << "bob" << QStringList{"Bob", "BOB"} << QStringList{"bob"}
                                       << QStringList{"Bob", "bob", "BOB"};
    QTest::newRow("whole title only") << "Bob Smith" << QStringList{"bob smith"} << QStringList{}
                                      << QStringList{"bob smith"};
    QTest::newRow("no such title") << "Bo" << QStringList{} << QStringList{} << QStringList{};
    QTest::newRow("non-ASCII") << QString::fromUtf8("JÜRGEN") << QStringList{QString::fromUtf8("Jürgen")}
                               << QStringList{} << QStringList{QString::fromUtf8("Jürgen")};
}

void PlatformTest::withTitle()
{
    QFETCH(QString, title);
    QFETCH(QStringList, chats);
    QFETCH(QStringList, plains);
    QFETCH(QStringList, any);
    // The windows are made in this order, and the expected lists follow it.
    Window::create<ChatWindow>()->setTitle(QStringLiteral("Bob"));
    Window::create<PlainWindow>()->setTitle(QStringLiteral("bob"));
    Window::create<ChatWindow>()->setTitle(QStringLiteral("BOB"));
    Window::create<ChatWindow>()->setTitle(QStringLiteral("bob smith"));
    Window::create<ChatWindow>()->setTitle(QString::fromUtf8("Jürgen"));

    QCOMPARE(titles(Window::withTitle<ChatWindow>(title)), chats);
    QCOMPARE(titles(Window::withTitle<PlainWindow>(title)), plains);
    QCOMPARE(titles(Window::withTitle<Window>(title)), any);
}

void PlatformTest::walkOutlivesClosing()
{
    QList<QPointer<ChatWindow>> bobs;
    for (int i = 0; i < 4; ++i) {
        bobs << Window::create<ChatWindow>();
        bobs.last()->setTitle(QStringLiteral("Bob"));
    }
    // The first closes itself, the second deletes the last: neither skips the third.
    QList<ChatWindow *> seen;
    // The walk visits the first three: the fourth is deleted before its turn, and the window made
    // during the walk is not visited.
    Window::forEachWithTitle<ChatWindow>(QStringLiteral("bob"), [&](ChatWindow *w) {
        seen << w;
        if (w == bobs[0])
            w->close();
        else if (w == bobs[1])
            delete bobs[3];
        else if (w == bobs[2])
            Window::create<ChatWindow>()->setTitle(QStringLiteral("Bob"));
    });
    QCOMPARE(seen, (QList<ChatWindow *>{bobs[0], bobs[1], bobs[2]}));
    // Still listed: bobs[1], bobs[2] and the one made in the walk.
    QCOMPARE(Window::withTitle<ChatWindow>(QStringLiteral("Bob")).size(), 3);
}

void PlatformTest::titleShownAsSet_data()
{
    QTest::addColumn<QString>("title");
    // "[*]" is Qt's placeholder for the modified mark; the rows expect it shown as written.
    QTest::newRow("modified mark") << "Q&A [*] room";
    QTest::newRow("doubled mark") << "[*][*]";
    QTest::newRow("two marks apart") << "a[*]b[*]";
    QTest::newRow("mark in brackets") << "[[*]*]";
}

void PlatformTest::titleShownAsSet()
{
    QFETCH(QString, title);
    auto *w = Window::create<ChatWindow>();
    w->setTitle(title);
    QVERIFY(w->windowHandle());
    QCOMPARE(w->windowHandle()->title(), title);
    // Even when marked modified, the native title shows the text as set.
    w->setWindowModified(true);
    QCOMPARE(w->windowHandle()->title(), title);
    QCOMPARE(w->title(), title);
    // hasTitle ignores letter case, like withTitle.
    QVERIFY(w->hasTitle(title.toUpper()));
    QCOMPARE(Window::withTitle<ChatWindow>(title), QList<ChatWindow *>{w});
}

void PlatformTest::closeAll()
{
    QPointer<Window> a = Window::create<PlainWindow>();
    QPointer<Window> b = Window::create<HiddenWindow>();
    QPointer<Window> c = Window::create<PlainWindow>();
    c->close(); // closed, its deletion still to come
    c->close();
    // Deletes at once, including c, which was closed but waiting for its deletion; a second call
    // with no windows left is harmless.
    Window::closeAll();
    QVERIFY(Window::openWindows().isEmpty());
    QVERIFY(a.isNull());
    QVERIFY(b.isNull());
    QVERIFY(c.isNull());
    Window::closeAll();
}

// MenuBar

void PlatformTest::menuTree()
{
    const MenuBar &bar = testMenuBar();
    QStringList menus;
    // Top-level items in table order, shown as name:text.
    for (const MenuBar::Item &m : bar.menus())
        menus << m.name + u':' + m.text;
    QCOMPARE(menus, (QStringList{"FileMenu:&File", "ViewMenu:&View", "HiddenMenu:Secret"}));

    QStringList items;
    for (const MenuBar::Item &m : bar.menus())
        for (const MenuBar::Item &i : m.children)
            items << i.name;
    QCOMPARE(items, (QStringList{"FileOpen", "FileLine", "FileQuit", "ViewLive", "ViewHidden", "HiddenItem"}));

    // child searches the whole tree by exact name, so it finds items inside menus and the menus
    // themselves, hidden ones included.
    const MenuBar::Item *open = bar.child(QStringLiteral("FileOpen"));
    QVERIFY(open);
    QCOMPARE(open->text, QStringLiteral("&Open"));
    QCOMPARE(open->shortcut, QKeySequence(Qt::CTRL | Qt::Key_O));
    QCOMPARE(open->kind, K::Item);
    QCOMPARE(bar.child(QStringLiteral("FileQuit"))->kind, K::Quit);
    QVERIFY(!bar.child(QStringLiteral("ViewHidden"))->visible);
    QCOMPARE(bar.child(QStringLiteral("HiddenMenu"))->children.size(), 1);
    QVERIFY(bar.child(QStringLiteral("HiddenItem")));
    QVERIFY(!bar.child(QStringLiteral("Nothing")));
    QVERIFY(!bar.child(QStringLiteral("fileopen"))); // Names are exact
}

void PlatformTest::menuWidgets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QKeySequence>("shortcut");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("separator");
    using Keys = QKeySequence;
    // clang-format off
    QTest::newRow("needs a handler")  << "FileOpen"   << "&Open"  << Keys("Ctrl+O") << false << true << false;
    QTest::newRow("separator")        << "FileLine"   << ""       << Keys()         << false << true << true;
    QTest::newRow("quit is live")     << "FileQuit"   << "E&xit"  << Keys("Ctrl+Q") << true << true << false;
    QTest::newRow("auto-enabled, no handler") << "ViewLive" << "Live" << Keys("Ctrl+L") << false << true << false;
    QTest::newRow("invisible item")   << "ViewHidden" << "Hidden" << Keys()         << false << false << false;
    QTest::newRow("menu")             << "FileMenu"   << "&File"  << Keys()         << true << true << false;
    QTest::newRow("invisible menu")   << "HiddenMenu" << "Secret" << Keys()         << true << false << false;
    // clang-format on
}

void PlatformTest::menuWidgets()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QKeySequence, shortcut);
    QFETCH(bool, enabled);
    QFETCH(bool, visible);
    QFETCH(bool, separator);

    QWidget owner;
    // The bar is made as a child of owner, so owner's destruction deletes it.
    QMenuBar *widget = testMenuBar().createWidget(&owner);
    QCOMPARE(widget->parent(), &owner);
    QStringList top;
    for (const QAction *a : widget->actions())
        top << a->objectName();
    QCOMPARE(top, (QStringList{"FileMenu", "ViewMenu", "HiddenMenu"}));

    // Actions are named after their items, so they can be found by object name.
    const QList<QAction *> found = widget->findChildren<QAction *>(name);
    QVERIFY(!found.isEmpty());
    QAction *action = found.first();
    QCOMPARE(action->text(), text);
    QCOMPARE(action->shortcut(), shortcut);
    QCOMPARE(action->isVisible(), visible);
    QCOMPARE(action->isSeparator(), separator);
    // Qt reads hidden actions as disabled; shown, they take the state they were given.
    action->setVisible(true);
    QCOMPARE(action->isEnabled(), enabled);
}

void PlatformTest::menuHandlerRunsInItsWindowOnly()
{
    auto *a = Window::create<MenuWindow>();
    auto *b = Window::create<MenuWindow>();
    a->bindOpen();
    // Each window builds its own actions from the shared bar.
    QAction *openA = a->menuItem(QStringLiteral("FileOpen"));
    QAction *openB = b->menuItem(QStringLiteral("FileOpen"));
    QVERIFY(openA && openB && openA != openB);
    QVERIFY(openA->isEnabled());
    QVERIFY(!openB->isEnabled()); // no handler bound in b

    // Triggering runs only the handler bound in the window that owns the action.
    openA->trigger();
    QCOMPARE(a->opens, 1);
    QCOMPARE(b->opens, 0);

    b->bindOpen();
    QVERIFY(openB->isEnabled());
    openB->trigger();
    QCOMPARE(a->opens, 1);
    QCOMPARE(b->opens, 1);

    // An item without a handler does nothing when chosen.
    a->menuItem(QStringLiteral("ViewLive"))->trigger();
    QCOMPARE(a->opens, 1);

    // Windows without a bar of their own take the application's.
    Window::setApplicationMenuBar(&testMenuBar());
    auto *plain = Window::create<PlainWindow>();
    Window::setApplicationMenuBar(nullptr);
    QVERIFY(plain->menuItem(QStringLiteral("FileOpen")));
    QVERIFY(plain->menuItem(QStringLiteral("FileOpen")) != openA);
    QVERIFY(!Window::create<PlainWindow>()->menuItem(QStringLiteral("FileOpen")));
}

void PlatformTest::quitEndsEventLoop()
{
    auto *w = Window::create<MenuWindow>();
    // Fires once the event loop runs; the Quit item should end it with code 0.
    QTimer::singleShot(0, w, [w] { w->menuItem(QStringLiteral("FileQuit"))->trigger(); });
    QTimer failsafe;
    failsafe.setSingleShot(true);
    // If Quit failed to end the loop, this ends it after 5 s with 99, which then fails the
    // comparison.
    connect(&failsafe, &QTimer::timeout, this, [] { QCoreApplication::exit(99); });
    failsafe.start(5000);
    QCOMPARE(QCoreApplication::exec(), 0);
    // The windows stay; ending the program closes them.
    QCOMPARE(Window::openWindows().size(), 1);
}

// Listbox

void PlatformTest::folderRows()
{
    Listbox list(nullptr, true);
    // Checks every change to the model against Qt's model rules and fails the test through QtTest.
    QAbstractItemModelTester tester(list.listModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    ListModel *model = list.listModel();
    Listbox::Row *friends = list.addFolder(QStringLiteral("Friends"));
    Listbox::Row *bob = list.addRow(QStringLiteral("bob"));
    Listbox::Row *work = list.addFolder(QStringLiteral("Work"));

    QCOMPARE(list.listCount(), 3);
    QCOMPARE(list.list(2), QStringLiteral("Work"));
    QCOMPARE(list.row(0), friends);
    QCOMPARE(texts(model), (QStringList{"Friends", "bob", "Work"}));
    QVERIFY(friends->folder && !bob->folder);
    // A closed folder shows it can open before it has any children.
    QVERIFY(model->hasChildren(model->indexOf(friends)));
    QVERIFY(!model->hasChildren(model->indexOf(bob)));
    QCOMPARE(model->rowCount(model->indexOf(friends)), 0);
    QVERIFY(!list.isExpanded(work));

    Listbox::Row *ann = list.addRow(QStringLiteral("ann"), work);
    QCOMPARE(ann->parent, work);
    QCOMPARE(texts(model, work), QStringList{"ann"});
    // The index of a child has its folder's index as parent, and rowAt maps the index back to the
    // row.
    QCOMPARE(model->parent(model->indexOf(ann)), model->indexOf(work));
    QCOMPARE(model->rowAt(model->index(0, 0, model->indexOf(work))), ann);
}

void PlatformTest::hiddenSecondCell()
{
    Listbox list(nullptr, true);
    QAbstractItemModelTester tester(list.listModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    ListModel *model = list.listModel();
    Listbox::Row *group = list.addFolder(QStringLiteral("Friends"));
    QSignalSpy changed(model, &ListModel::dataChanged);
    // The second cell is stored and read back, but the model shows one column and gives it out in
    // no role.
    list.setCell(group, 1, QStringLiteral("bob,ann"));

    QCOMPARE(list.cell(group, 1), QStringLiteral("bob,ann"));
    QCOMPARE(list.cell(group, 0), QStringLiteral("Friends"));
    QCOMPARE(model->columnCount(), 1);
    QCOMPARE(model->columnCount(model->indexOf(group)), 1);
    QVERIFY(!model->index(0, 1).isValid());
    const QModelIndex i = model->indexOf(group);
    for (int role : {Qt::DisplayRole, Qt::EditRole, Qt::ToolTipRole, Qt::StatusTipRole, Qt::WhatsThisRole,
                     Qt::AccessibleTextRole, Qt::UserRole})
        QVERIFY2(!i.data(role).toString().contains(QStringLiteral("bob")), qPrintable(QString::number(role)));
    // Changing the hidden cell sends no dataChanged, and rowsWithText does not search it.
    QCOMPARE(changed.size(), 0);
    QVERIFY(list.rowsWithText(QStringLiteral("bob,ann")).isEmpty());
}

void PlatformTest::rowPictures()
{
    Listbox list(nullptr, false);
    QAbstractItemModelTester tester(list.listModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    ListModel *model = list.listModel();
    Listbox::Row *bob = list.addRow(QStringLiteral("bob"));
    QVERIFY(!model->indexOf(bob).data(Qt::DecorationRole).isValid());

    QSignalSpy changed(model, &ListModel::dataChanged);
    const QPixmap green = swatch(Qt::green);
    // One dataChanged for the row, naming only DecorationRole.
    list.setRowPicture(bob, green);
    QCOMPARE(model->indexOf(bob).data(Qt::DecorationRole).value<QPixmap>().cacheKey(), green.cacheKey());
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex(), model->indexOf(bob));
    QCOMPARE(changed.at(0).at(2).value<QList<int>>(), QList<int>{Qt::DecorationRole});

    // A null pixmap clears the picture.
    list.setRowPicture(bob, QPixmap());
    QVERIFY(!model->indexOf(bob).data(Qt::DecorationRole).isValid());
}

void PlatformTest::folderOpensAndShuts()
{
    Listbox list(nullptr, true);
    QAbstractItemModelTester tester(list.listModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    ListModel *model = list.listModel();
    Listbox::Row *group = list.addFolder(QStringLiteral("Friends"));
    list.setCell(group, 1, QStringLiteral("bob,ann"));
    // The handler makes the children from the hidden cell, as the buddy list does.
    connect(&list, &Listbox::expandRow, this, [&](ListModel::Row *row) {
        QVERIFY(list.isExpanded(row));
        for (const QString &name : list.cell(row, 1).split(u','))
            list.addRow(name, row);
    });
    QSignalSpy expands(&list, &Listbox::expandRow);

    list.setRowExpanded(group, true);
    QCOMPARE(expands.size(), 1);
    QCOMPARE(expands.at(0).at(0).value<ListModel::Row *>(), group);
    QVERIFY(list.isExpanded(group));
    QVERIFY(list.QTreeView::isExpanded(model->indexOf(group)));
    QCOMPARE(texts(model, group), (QStringList{"bob", "ann"}));
    QCOMPARE(list.rowsWithText(QStringLiteral("ann")).size(), 1);

    // Opening an open folder asks for no children again.
    list.setRowExpanded(group, true); // already open: no second round of children
    QCOMPARE(expands.size(), 1);

    // Closing drops the children from the model and from rowsWithText, yet the folder still
    // reports it can open.
    list.setRowExpanded(group, false);
    QVERIFY(!list.isExpanded(group));
    QCOMPARE(model->rowCount(model->indexOf(group)), 0);
    QVERIFY(list.rowsWithText(QStringLiteral("ann")).isEmpty());
    QVERIFY(model->hasChildren(model->indexOf(group)));

    // Reopening asks again, so the children follow the new cell value.
    list.setCell(group, 1, QStringLiteral("carl"));
    list.setRowExpanded(group, true);
    QCOMPARE(expands.size(), 2);
    QCOMPARE(texts(model, group), QStringList{"carl"});

    // Rows that are not folders neither open nor ask for children.
    Listbox::Row *bob = list.addRow(QStringLiteral("dave"));
    // Opening a row that is not a folder does nothing and asks for no children.
    list.setRowExpanded(bob, true);
    QCOMPARE(expands.size(), 2);
    QVERIFY(!list.isExpanded(bob));
}

void PlatformTest::replaceChildren()
{
    Listbox list(nullptr, true);
    QAbstractItemModelTester tester(list.listModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    ListModel *model = list.listModel();
    Listbox::Row *group = list.addFolder(QStringLiteral("Friends"));
    Listbox::Row *other = list.addFolder(QStringLiteral("Work"));
    list.addRow(QStringLiteral("ann"), group);
    list.addRow(QStringLiteral("bob"), group);
    list.addRow(QStringLiteral("bob"), other);

    const QPixmap away = swatch(Qt::yellow);
    // The folder's children become these rows in this order, each with its picture; the other
    // folder is untouched.
    list.replaceChildren(group,
                         {{QStringLiteral("Carl"), away}, {QStringLiteral("bob"), {}}, {QStringLiteral("eve"), {}}});
    QCOMPARE(texts(model, group), (QStringList{"Carl", "bob", "eve"}));
    QCOMPARE(texts(model, other), QStringList{"bob"});
    QVERIFY(list.rowsWithText(QStringLiteral("ann")).isEmpty());
    // Work's bob comes before the new bob under Friends.
    QCOMPARE(cells(list.rowsWithText(QStringLiteral("BOB"))), (QStringList{"bob/Work", "bob/Friends"}));
    const ListModel::Row *carl = list.rowsWithText(QStringLiteral("carl")).value(0);
    QVERIFY(carl);
    QCOMPARE(carl->parent, group);
    QCOMPARE(model->indexOf(carl).data(Qt::DecorationRole).value<QPixmap>().cacheKey(), away.cacheKey());
    QCOMPARE(model->indexOf(list.rowsWithText(QStringLiteral("eve")).value(0)).row(), 2);

    // An empty list leaves the folder with no children.
    list.replaceChildren(group, {});
    QCOMPARE(model->rowCount(model->indexOf(group)), 0);
    QCOMPARE(cells(list.rowsWithText(QStringLiteral("bob"))), QStringList{"bob/Work"});
}

// A picture given to a text reaches each row that shows the text then, and
// only those: rows made or renamed later keep their own, a row's own picture
// set later wins, and a row renamed away takes the picture it showed.
void PlatformTest::picturesByText()
{
    Listbox list(nullptr, true);
    QAbstractItemModelTester tester(list.listModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QPixmap green = swatch(Qt::green), red = swatch(Qt::red), blue = swatch(Qt::blue);
    auto shown = [&](const Listbox::Row *row) {
        const QPixmap p = list.listModel()->indexOf(row).data(Qt::DecorationRole).value<QPixmap>();
        return p.isNull()                         ? QStringLiteral("none")
               : p.cacheKey() == green.cacheKey() ? QStringLiteral("green")
               : p.cacheKey() == red.cacheKey()   ? QStringLiteral("red")
               : p.cacheKey() == blue.cacheKey()  ? QStringLiteral("blue")
                                                  : QStringLiteral("?");
    };
    Listbox::Row *friends = list.addFolder(QStringLiteral("Friends"));
    Listbox::Row *bob = list.addRow(QStringLiteral("Bob"), friends);
    Listbox::Row *bobToo = list.addRow(QStringLiteral("BOB"), friends);
    Listbox::Row *ann = list.addRow(QStringLiteral("Ann"), friends);
    list.setRowPicture(ann, red);

    QSignalSpy changed(list.listModel(), &ListModel::dataChanged);
    // Both bob rows match in any letter case and get green; ann keeps its own red.
    list.setPictureOfRowsWithText(QStringLiteral("bob"), green);
    QCOMPARE(QStringList({shown(bob), shown(bobToo), shown(ann)}), QStringList({"green", "green", "red"}));
    QCOMPARE(changed.size(), 2); // one per row, outside a batch
    list.setPictureOfRowsWithText(QStringLiteral("nobody"), green);
    QCOMPARE(changed.size(), 2);

    Listbox::Row *later = list.addRow(QStringLiteral("bob"), friends);
    QCOMPARE(shown(later), QStringLiteral("none"));
    // A row picture set after the text picture wins for that row only.
    list.setRowPicture(bobToo, blue);
    QCOMPARE(QStringList({shown(bob), shown(bobToo), shown(later)}), QStringList({"green", "blue", "none"}));

    // Renamed rows keep the picture they showed: Robert stays green, and ann, renamed to bob,
    // stays red.
    list.setCell(bob, 0, QStringLiteral("Robert"));
    list.setCell(ann, 0, QStringLiteral("bob"));
    QCOMPARE(QStringList({shown(bob), shown(ann)}), QStringList({"green", "red"}));

    const qsizetype before = changed.size();
    {
        // In a batch every picture is signalled once, when it ends.
        const Listbox::PictureBatch batch(&list);
        // Inside the batch no dataChanged is sent until it ends; then bobToo, later and ann, which
        // all read bob in some case, turn red, and Robert turns blue.
        list.setPictureOfRowsWithText(QStringLiteral("BoB"), red);
        list.setPictureOfRowsWithText(QStringLiteral("robert"), blue);
        QCOMPARE(changed.size(), before);
    }
    QCOMPARE(QStringList({shown(bob), shown(bobToo), shown(later), shown(ann)}),
             QStringList({"blue", "red", "red", "red"}));
    QVERIFY(changed.size() > before);
    const QModelIndex first = list.listModel()->indexOf(friends->children.front().get());
    const QModelIndex last = list.listModel()->indexOf(friends->children.back().get());
    // At least one signal sent when the batch ends spans from Friends' first child to its last.
    QVERIFY(std::any_of(changed.cbegin() + before, changed.cend(), [&](const QList<QVariant> &args) {
        return args.at(0).toModelIndex() == first && args.at(1).toModelIndex() == last;
    }));
}

void PlatformTest::rowsWithTextFollowsChanges()
{
    Listbox list(nullptr, true);
    QAbstractItemModelTester tester(list.listModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    Listbox::Row *friends = list.addFolder(QStringLiteral("Friends"));
    Listbox::Row *work = list.addFolder(QStringLiteral("Work"));
    Listbox::Row *bob1 = list.addRow(QStringLiteral("Bob"), friends);
    list.addRow(QStringLiteral("bOB"), work);
    list.addRow(QString::fromUtf8("Jürgen"), work);
    auto found = [&](const char *text) { return cells(list.rowsWithText(QString::fromUtf8(text))); };

    // Whole text in any letter case, folders included; "bo" finds nothing.
    QCOMPARE(found("bob"), (QStringList{"Bob/Friends", "bOB/Work"}));
    QCOMPARE(found("BOB"), found("bob"));
    QCOMPARE(found("JÜRGEN"), QStringList{QString::fromUtf8("Jürgen/Work")});
    QCOMPARE(found("friends"), QStringList{"Friends/"});
    QVERIFY(found("bo").isEmpty());

    // The lookup follows renames: the old text no longer finds the row and the new one does.
    list.setCell(bob1, 0, QStringLiteral("Robert"));
    QCOMPARE(found("bob"), QStringList{"bOB/Work"});
    QCOMPARE(found("ROBERT"), QStringList{"Robert/Friends"});
    list.setCell(bob1, 1, QStringLiteral("bob")); // the hidden cell is not looked up
    QCOMPARE(found("bob"), QStringList{"bOB/Work"});

    // The folder's children leave the lookup with it.
    list.removeRow(work); // with its children
    QVERIFY(found("bob").isEmpty());
    QVERIFY(found("jürgen").isEmpty());
    QVERIFY(found("work").isEmpty());
    QCOMPARE(found("robert"), QStringList{"Robert/Friends"});

    // Empties both the list and the lookup; rows added afterwards are found.
    list.deleteAllRows();
    QCOMPARE(list.listCount(), 0);
    QVERIFY(found("robert").isEmpty());
    QVERIFY(found("friends").isEmpty());
    list.addRow(QStringLiteral("robert"));
    QCOMPARE(found("Robert"), QStringList{"robert/"});
    // A row without text (a group the service sent without a name) is found by the empty text.
    list.addRow(QString());
    QCOMPARE(found(""), QStringList{"/"});
}

void PlatformTest::removeKeepsPositions()
{
    Listbox list(nullptr, true);
    QAbstractItemModelTester tester(list.listModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    ListModel *model = list.listModel();
    Listbox::Row *group = list.addFolder(QStringLiteral("Friends"));
    list.addRow(QStringLiteral("a"), group);
    Listbox::Row *b = list.addRow(QStringLiteral("b"), group);
    Listbox::Row *c = list.addRow(QStringLiteral("c"), group);
    Listbox::Row *d = list.addRow(QStringLiteral("d"), group);

    // The rows after the removed one move up, so their positions stay dense.
    list.removeRow(b);
    QCOMPARE(texts(model, group), (QStringList{"a", "c", "d"}));
    QCOMPARE(model->indexOf(c).row(), 1);
    QCOMPARE(model->indexOf(d).row(), 2);
    list.removeRow(d);
    // A new row goes to the end of the folder.
    list.addRow(QStringLiteral("e"), group);
    QCOMPARE(texts(model, group), (QStringList{"a", "c", "e"}));
    QCOMPARE(model->rowAt(model->index(1, 0, model->indexOf(group))), c);
}

// Pictures

void PlatformTest::picturesLoadOnce()
{
    for (const QString &file : kPictureFiles)
        QVERIFY(copyPicture(file, m_pictures.path()));
    // Setting the directory and then resetting starts with no cached pictures and a load count of
    // 0.
    Pictures::setDirectory(m_pictures.path());
    Pictures::reset();
    QCOMPARE(Pictures::loads(), 0);

    // The first call loads the file; later calls and forState("online") return the cached pixmap
    // without a second load.
    const QPixmap online = Pictures::_x_online();
    QVERIFY(!online.isNull());
    QCOMPARE(Pictures::loads(), 1);
    QCOMPARE(Pictures::_x_online().cacheKey(), online.cacheKey());
    QCOMPARE(Pictures::forState(QStringLiteral("online")).cacheKey(), online.cacheKey());
    QCOMPARE(Pictures::loads(), 1);

    // Each picture is its own: loading one loads none of the others.
    QList<qint64> keys{online.cacheKey()};
    // Each getter loads its own file once: the count goes up by one per picture, a second call
    // loads nothing, and no two share a cache key.
    for (QPixmap (*get)() : {&Pictures::_x_away, &Pictures::_x_idle, &Pictures::_x_mobile, &Pictures::_x_offline,
                             &Pictures::_x_vexasmpng3}) {
        const QPixmap p = get();
        QVERIFY(!p.isNull());
        QVERIFY(!keys.contains(p.cacheKey()));
        keys << p.cacheKey();
        QCOMPARE(Pictures::loads(), keys.size());
        QCOMPARE(get().cacheKey(), p.cacheKey());
    }
    QCOMPARE(Pictures::loads(), 6);
    // This getter's picture has the size of the copied file vexasmpng2.png.
    QCOMPARE(Pictures::_x_vexasmpng3().size(), QPixmap(m_pictures.filePath(QStringLiteral("vexasmpng2.png"))).size());

    // reset empties the cache and the count, so the next call loads again.
    Pictures::reset();
    QCOMPARE(Pictures::loads(), 0);
    QVERIFY(!Pictures::_x_online().isNull());
    QCOMPARE(Pictures::loads(), 1);
}

void PlatformTest::missingPictureLookedUpAgain()
{
    QTemporaryDir dir;
    Pictures::setDirectory(dir.path());
    Pictures::reset();
    // A missing file gives a null pixmap that is neither counted nor cached, so the getter looks
    // again on the next call.
    QVERIFY(Pictures::_x_away().isNull());
    QVERIFY(Pictures::_x_away().isNull());
    QCOMPARE(Pictures::loads(), 0);

    QVERIFY(copyPicture(QStringLiteral("away.gif"), dir.path()));
    QVERIFY(!Pictures::_x_away().isNull());
    QCOMPARE(Pictures::loads(), 1);
    // The others are still missing, and still looked for.
    QVERIFY(Pictures::_x_idle().isNull());
    QVERIFY(Pictures::_x_vexasmpng3().isNull());
    QVERIFY(copyPicture(QStringLiteral("vexasmpng2.png"), dir.path()));
    QVERIFY(!Pictures::_x_vexasmpng3().isNull());
    QCOMPARE(Pictures::loads(), 2);
}

void PlatformTest::picturesForState_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("file"); // empty: no picture
    // Each state name has its own file; other names, the empty text and the logo's name give no
    // picture.
    QTest::newRow("online") << "online"
                            << "online.gif";
    QTest::newRow("offline") << "offline"
                             << "offline.gif";
    QTest::newRow("away") << "away"
                          << "away.gif";
    QTest::newRow("idle") << "idle"
                          << "idle.gif";
    QTest::newRow("mobile") << "mobile"
                            << "mobile.gif";
    QTest::newRow("other") << "busy"
                           << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("logo is no state") << "vexasmpng2"
                                      << "";
}

void PlatformTest::picturesForState()
{
    QFETCH(QString, state);
    QFETCH(QString, file);
    QTemporaryDir dir;
    Pictures::setDirectory(dir.path());
    Pictures::reset();
    // Only the expected picture is present, so a wrong mapping finds nothing.
    if (!file.isEmpty())
        QVERIFY(copyPicture(file, dir.path()));
    // A null result means no mapping; when a file is given, its size shows which file was read.
    const QPixmap p = Pictures::forState(state);
    QCOMPARE(p.isNull(), file.isEmpty());
    if (!file.isEmpty())
        QCOMPARE(p.size(), QPixmap(dir.filePath(file)).size());
}

VEXA_TEST_MAIN(PlatformTest)

#include "platform_test.moc"
