#include "app/app.h"

#include "buddies/frmbuddy.h"
#include "platform/menubar.h"
#include "platform/outbox.h"
#include "platform/window.h"
#include "signin/frmlogin.h"
#include "vexaconfig.h"

#include <QEventLoop>
#include <QTimer>

namespace vexa {

namespace {

using K = MenuItemSpec;

constexpr MenuItemSpec kMenuBar1[] = {
    {1, K::Menu, "FileMenu", "&File", "", true},
    {1, K::Quit, "FileQuit", "E&xit", "Ctrl+Q", true},
    {1, K::Item, "UntitledMenu4", "", "", true},
    {2, K::Menu, "EditMenu", "&Edit", "", true},
    {2, K::Item, "EditUndo", "&Undo", "Ctrl+Z", true},
    {2, K::Item, "UntitledMenu3", "-", "", true},
    {2, K::Item, "EditCut", "Cu&t", "Ctrl+X", true},
    {2, K::Item, "EditCopy", "&Copy", "Ctrl+C", true},
    {2, K::Item, "EditPaste", "&Paste", "Ctrl+V", true},
    {2, K::Item, "EditClear", "Clear", "", true},
    {2, K::Item, "UntitledMenu2", "", "", true},
    {3, K::Menu, "FunMenu", "Fun", "", true},
    {3, K::Item, "mnuMediaPlayer", "Media Player", "", true},
    {3, K::Item, "mnuLastFM", "Last.FM", "", false},
    {3, K::Item, "UntitledMenu1", "", "", true},
    {4, K::Menu, "UntitledMenu0", "", "", true},
    {4, K::Apple, "UntitledMenu6", "", "", true},
};

} // namespace

App::App(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Vexa"));
    setApplicationVersion(QStringLiteral(VEXA_VERSION));
}

const MenuBar &MenuBar1()
{
    static const MenuBar bar(kMenuBar1);
    return bar;
}

void startClient()
{
    Window::setApplicationMenuBar(&MenuBar1());
    frmLogin *login = Window::instance<frmLogin>();
    QObject::connect(login, &frmLogin::sessionStarted, login, [] {
        // After a session the service ended, the buddy list is hidden, not
        // gone: it takes up the new one.
        if (frmBuddy *buddies = Window::find<frmBuddy>()) {
            buddies->beginSession();
            buddies->show();
        } else {
            Window::instance<frmBuddy>()->show();
        }
    });
}

int runClient(int argc, char **argv)
{
    // The client takes no options: Qt sees the program name only.
    int qtArgc = argc > 0 ? 1 : 0;
    App app(qtArgc, argv);
    startClient();
    const int code = App::exec();
    finishClient(std::chrono::seconds(30));
    return code;
}

void finishClient(std::chrono::milliseconds limit)
{
    // Deleted, not closed: a window that closes would still send.
    Window::closeAll();
    Outbox *outbox = Outbox::instance();
    if (!outbox->isEmpty()) {
        QEventLoop wait;
        QObject::connect(outbox, &Outbox::emptied, &wait, &QEventLoop::quit);
        QTimer::singleShot(limit, Qt::PreciseTimer, &wait, &QEventLoop::quit);
        wait.exec();
    }
    outbox->abandonAll();
}

} // namespace vexa
