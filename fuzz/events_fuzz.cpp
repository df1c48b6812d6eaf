#include "app/app.h"
#include "buddies/frmbuddy.h"
#include "platform/controls.h"
#include "platform/httpsocket.h"
#include "platform/listbox.h"
#include "platform/timer.h"
#include "platform/window.h"
#include "rooms/frmchatroom.h"
#include "signin/frmlogin.h"
#include "wire/events.h"
#include "wire/requests.h"

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTimer>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Events replies come from the network: any bytes may arrive, and the handler
// must neither crash nor read past what it was given.

namespace {

// What the reader promises whatever the bytes: a reply that breaks gives nothing,
// and within an event only what was read before its break. Read as the client
// reads it, one event at a time into the same Event; returns the next address.
QString checkReader(const QByteArray &reply)
{
    vexa::EventsReader reader(reply);
    vexa::Event event;
    bool more = reader.next(event);
    if (reader.broke() ? !reader.fetchbaseurl().isEmpty() || more : reader.fetchbaseurl().isEmpty())
        std::abort();
    for (; more; more = reader.next(event)) {
        if (const auto *list = std::get_if<vexa::BuddyListEvent>(&event.data)) {
            for (size_t g = 0; g < list->groups.size(); ++g)
                if (!list->groups[g].listed && (g + 1 != list->groups.size() || !event.broke))
                    std::abort();
        } else if (const auto *chat = std::get_if<vexa::ChatEvent>(&event.data)) {
            using Action = vexa::ChatEvent::Action;
            const bool users = chat->action == Action::AddUsers || chat->action == Action::RemoveUsers;
            if ((!users && !event.broke && !chat->users.isEmpty()) ||
                (chat->action != Action::Message && !chat->sender.isEmpty()))
                std::abort();
        }
    }
    return reader.fetchbaseurl();
}

// Each input starts from an empty session, so that a finding replays from its
// input alone. Building the windows anew for every input would cost far more
// than handling it: the two main windows stay and their tables are emptied.
void handleInEmptySession(const QByteArray &reply)
{
    vexa::frmLogin *login = vexa::Window::instance<vexa::frmLogin>();
    login->myusername = QStringLiteral("VexaFuzz");
    login->fetchbaseurl.clear();
    vexa::frmBuddy *buddies = vexa::Window::instance<vexa::frmBuddy>();
    buddies->buddylist->deleteAllRows();
    buddies->friendlist.clear();
    buddies->budcatz.clear();
    buddies->cats.clear();
    // One room is joined and open, under the session id "S", so that chat events reach its window.
    buddies->caselookup.clear();
    buddies->sidtoname.clear();
    buddies->sidtoname.insert(QStringLiteral("s"), QStringLiteral("Room"));
    vexa::frmChatroom *room = vexa::Window::instance<vexa::frmChatroom>();
    room->Timer1->setMode(vexa::Timer::Off);
    room->SetRoomTitle(QStringLiteral("Room"));
    room->lstUsers->deleteAllRows();
    room->lstMsgQue->deleteAllRows();
    room->convo->setText(QString());

    // The event loop never runs here, but keep the poll from ever fetching.
    const QString next = checkReader(reply);
    buddies->doupdate->setMode(vexa::Timer::Off);
    buddies->sock_PageReceived(reply);
    buddies->doupdate->setMode(vexa::Timer::Off);
    // The next address is the reply's, or the old one (none here) when the reply
    // broke or its address is not one the poll may fetch.
    const bool fetchable = vexa::HttpSocket::isWebAddress(vexa::eventsUrl(next));
    if (login->fetchbaseurl != (fetchable ? next : QString()))
        std::abort();
    // What the text view shows once the window is widened.
    (void)buddies->lastReplyText();
    // A chat message is queued for the room as received; the first few are rendered.
    for (int i = 0; i < 4 && room->lstMsgQue->listCount() > 0; ++i)
        room->parsehtml(room->lstMsgQue->list(0));
    (void)room->lstUsers->listCount();

    // Message windows opened by the reply go.
    const QList<vexa::Window *> open = vexa::Window::openWindows();
    for (vexa::Window *w : open)
        if (w != login && w != buddies && w != room)
            delete w;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

// fontconfig drops part of its configuration while loading it, once per process.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" const char *__lsan_default_options()
{
    return "print_suppressions=0";
}

extern "C" int LLVMFuzzerInitialize(int *, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Nearly every input stops a handler; the warning for each only slows the run.
    QLoggingCategory::setFilterRules(QStringLiteral("vexa.handler.warning=false"));
    static int argc = 1;
    // Lives as long as the process: Qt torn down at exit leaves font caches the
    // leak check would report.
    static vexa::App *const app = new vexa::App(argc, *argv);
    Q_UNUSED(app);
    vexa::Window::setApplicationMenuBar(&vexa::MenuBar1());
    // A reply that ends the session tells the user in a modal box. The event
    // loop runs only inside such a box, so this timer fires only there: it
    // answers the box as a user would.
    static QTimer *const dismiss = new QTimer;
    QObject::connect(dismiss, &QTimer::timeout, [] {
        if (QWidget *box = QApplication::activeModalWidget())
            box->close();
    });
    dismiss->start(0);
    // Fonts, pictures and styles are set up once per process, on first use;
    // do that here so that the leak check only sees what one input does.
    handleInEmptySession(
        R"(<response xmlns:d3p1="http://www.w3.org/2001/XMLSchema-instance"><statusCode>200</statusCode>)"
        R"(<statusText>OK</statusText><data><timeToNextFetch>500</timeToNextFetch><fetchBaseURL>http://127.0.0.1:1/aim/fetchEvents?aimsid=S</fetchBaseURL>)"
        R"(<events d3p1:type="BuddyListEvent"><type>buddylist</type><eventData><group><name>G</name><id>1</id>)"
        R"(<a/><b/><c/><d/><buddies><buddy><state>offline</state><aimId>Bob</aimId></buddy></buddies></group>)"
        R"(</eventData></events><events d3p1:type="PresenceEvent"><type>presence</type><eventData>)"
        R"(<displayId>Bob</displayId><aimId>Bob</aimId><userType>aim</userType><state>online</state>)"
        R"(</eventData></events><events d3p1:type="IMEvent"><type>im</type><eventData><source>)"
        R"(<state>online</state><aimId>Bob</aimId></source><message>&lt;b&gt;hi&lt;/b&gt;</message>)"
        R"(</eventData></events></data></response>)");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    handleInEmptySession(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
