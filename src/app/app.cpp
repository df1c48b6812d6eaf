#include "app/app.h"

#include "buddies/frmbuddy.h"
#include "platform/httpsocket.h"
#include "platform/menubar.h"
#include "platform/outbox.h"
#include "platform/window.h"
#include "signin/frmlogin.h"
#include "vexaconfig.h"
#include "wire/requests.h"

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

// How long quitting waits for the service to take the end of the session.
constexpr std::chrono::seconds kEndSessionWait{3};

// Tells the service the user has gone: it would otherwise count them present,
// and take messages for them into a session nobody fetches, until its idle
// time-out.
void endSession(const QString &aimsid)
{
    HttpSocket socket(nullptr);
    socket.setDeadline(kEndSessionWait);
    QEventLoop wait;
    QObject::connect(&socket, &HttpSocket::pageReceived, &wait, &QEventLoop::quit);
    QObject::connect(&socket, &HttpSocket::error, &wait, &QEventLoop::quit);
    socket.get(endSessionUrl(aimsid));
    wait.exec();
}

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
    // The session to end, read before its window goes.
    const frmLogin *login = Window::find<frmLogin>();
    const QString aimsid = login ? login->aimsid : QString();
    // Deleted, not closed: a window that closes would still send.
    Window::closeAll();
    Outbox *outbox = Outbox::instance();
    // No window is left to tell a failure in, and none may open for it.
    outbox->keepQuiet();
    if (!outbox->isEmpty()) {
        QEventLoop wait;
        QObject::connect(outbox, &Outbox::emptied, &wait, &QEventLoop::quit);
        QTimer::singleShot(limit, Qt::PreciseTimer, &wait, &QEventLoop::quit);
        wait.exec();
    }
    outbox->abandonAll();
    if (!aimsid.isEmpty())
        endSession(aimsid);
}

} // namespace vexa
