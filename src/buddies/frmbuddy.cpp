#include "buddies/frmbuddy.h"

#include "buddies/frmaddbud.h"
#include "conversation/frmim.h"
#include "conversation/markup.h"
#include "media/frmmediaplayer.h"
#include "platform/controls.h"
#include "platform/handler.h"
#include "platform/httpsocket.h"
#include "platform/pictures.h"
#include "platform/text.h"
#include "platform/timer.h"
#include "platform/xmldocument.h"
#include "rooms/frmchatroom.h"
#include "rooms/frmjoinchat.h"
#include "signin/frmlogin.h"
#include "wire/events.h"
#include "wire/requests.h"

#include <QCoreApplication>

#include <algorithm>
#include <optional>

namespace vexa {

namespace {

Window::Design design()
{
    Window::Design d;
    d.size = {217, 421};
    d.title = QStringLiteral("VEXA BR");
    return d;
}

// A service may hold the fetch open until it has something to say (commonly
// 25 to 30 s); only one that sends nothing for a minute has stopped answering.
constexpr std::chrono::seconds kPollTransferTimeout{60};

QList<Listbox::Row *> groupRows(const Listbox *list, const QString &group)
{
    QList<Listbox::Row *> rows;
    for (Listbox::Row *row : list->rowsWithText(group))
        if (row->folder)
            rows.append(row);
    return rows;
}

} // namespace

frmBuddy::frmBuddy() : Window(design())
{
    buddylist = new Listbox(area(), true);
    place(buddylist, "buddylist", 0, 3, 216, 368);
    buddylist->setDragEnabled(false);

    sock = new HttpSocket(this, HttpSocket::Network::Poll);
    sock->setObjectName(QStringLiteral("sock"));
    sock->setTransferTimeout(kPollTransferTimeout);
    sock->setDeadline(std::chrono::seconds(90)); // well past a long poll that the service holds 45 s

    EditField1 = new TextArea(area());
    place(EditField1, "EditField1", 228, 21, 375, 350);

    doupdate = new Timer(this, Timer::Off, kPollPeriodMs);
    doupdate->setObjectName(QStringLiteral("doupdate"));

    cmdAdd = new PushButton(QStringLiteral("+ Buddy"), area());
    place(cmdAdd, "cmdAdd", 0, 373, 57, 49);
    cmdChat = new PushButton(QStringLiteral("Chat"), area());
    place(cmdChat, "cmdChat", 57, 373, 57, 49);

    connect(buddylist, &Listbox::expandRow, this, &frmBuddy::buddylist_ExpandRow);
    connect(buddylist, &Listbox::rowDoubleClicked, this, &frmBuddy::buddylist_DoubleClick);
    connect(sock, &HttpSocket::pageReceived, this, [this](const QByteArray &content) { sock_PageReceived(content); });
    connect(sock, &HttpSocket::error, this, [this] { sock_Error(); });
    connect(doupdate, &Timer::action, this, &frmBuddy::doupdate_Action);
    connect(cmdAdd, &QPushButton::clicked, this, &frmBuddy::cmdAdd_Action);
    connect(cmdChat, &QPushButton::clicked, this, &frmBuddy::cmdChat_Action);
    addMenuHandler(QStringLiteral("mnuMediaPlayer"), [this] { return _mnuMediaPlayer_Action(); });
}

QString frmBuddy::sessionEndedText()
{
    return QStringLiteral("The Vexa service ended your session. Sign in again to carry on.");
}

void frmBuddy::eventOpen()
{
    beginSession();
}

void frmBuddy::beginSession()
{
    setTitle(session()->myusername);
    // The new session lists every group and buddy again. The category and room
    // lists are the service's, not the session's: an open room browser still
    // reads them.
    friendlist.clear();
    budcatz.clear();
    cats.clear();
    caselookup.clear();
    chatsid.clear();
    sidtoname.clear();
    heldChatEvents.joinEnded({});
    buddylist->deleteAllRows();
    m_lastReply.clear();
    m_replyViewStale = false;
    EditField1->setText(QString());
    m_failedFetches = 0;
    m_pollDelayMs = kPollPeriodMs;
    doupdate->setPeriod(kPollPeriodMs);
    doupdate->setMode(Timer::Single);
}

void frmBuddy::endSession()
{
    // Nothing more goes out with the ended session: the poll is not armed
    // again, and its values go.
    frmLogin *login = session();
    login->aimsid.clear();
    login->fetchbaseurl.clear();
    // The room went with the session; conversations stay for the next one.
    if (auto *room = Window::find<frmChatroom>())
        room->close();
    // Hidden, not closed: closing the buddy list quits.
    hide();
    login->signInAgain(sessionEndedText());
}

void frmBuddy::eventClose()
{
    QCoreApplication::exit(0);
}

void frmBuddy::eventResized()
{
    refreshReplyView();
}

void frmBuddy::cmdAdd_Action()
{
    // An open window is shown again, in front, with the groups known by now.
    if (frmAddBud *open = Window::find<frmAddBud>())
        open->fillGroups();
    Window::instance<frmAddBud>()->showInFront();
}

void frmBuddy::cmdChat_Action()
{
    // An open browser is shown again, in front; a new one asks for the
    // categories, and so does an open one left without any.
    if (frmJoinChat *open = Window::find<frmJoinChat>())
        open->askAgainIfEmpty();
    Window::instance<frmJoinChat>()->showInFront();
}

bool frmBuddy::_mnuMediaPlayer_Action()
{
    Window::instance<frmMediaPlayer>()->showInFront();
    return false;
}

void frmBuddy::doupdate_Action()
{
    sock->get(eventsUrl(session()->fetchbaseurl));
}

void frmBuddy::armPoll(bool lastFetchHandled)
{
    // A failed fetch is tried again after 1 s, then after twice as long each
    // time, up to a cap; the first handled reply brings the period back.
    if (lastFetchHandled)
        m_pollDelayMs = kPollPeriodMs;
    else if (m_failedFetches++ > 0)
        m_pollDelayMs = std::min(m_pollDelayMs * 2, kPollBackoffCapMs);
    if (lastFetchHandled)
        m_failedFetches = 0;
    doupdate->setPeriod(m_pollDelayMs);
    doupdate->setMode(Timer::Single);
}

void frmBuddy::sock_Error()
{
    armPoll(false);
}

void frmBuddy::sock_PageReceived(const QByteArray &content)
{
    bool ended = false;
    const bool handled = runHandler("events reply", [&] {
        EventsReader reply(content);
        if ((ended = reply.endsSession()))
            return;
        stopAtBreak(reply.broke());
        // The poll would never fetch it: keep the address that still works.
        if (!HttpSocket::isWebAddress(eventsUrl(reply.fetchbaseurl())))
            throw ReplyError(QStringLiteral("next event address is not a web address"));
        session()->fetchbaseurl = reply.fetchbaseurl();
        m_lastReply = content;
        m_replyViewStale = true;
        refreshReplyView();
        const Listbox::PictureBatch pictures(buddylist);
        // Members leave large rooms by the thousand: their rows go once the reply is handled.
        std::optional<Listbox::RemovalBatch> removals;
        if (auto *room = Window::find<frmChatroom>())
            removals.emplace(room->lstUsers);
        m_shownState = {};
        // Each event is applied as soon as it is read: a reply may hold thousands.
        for (Event event; reply.next(event);) {
            // An event that cannot be read is passed over: the ones after it still count.
            runHandler("event", [&] { applyEvent(event); });
        }
        m_shownState = {};
    });
    if (ended)
        endSession();
    else
        armPoll(handled);
}

void frmBuddy::refreshReplyView()
{
    // The text view lies beyond the window's right edge; its text is made only
    // once the window is wide enough to show it.
    if (!m_replyViewStale || contentWidth() <= EditField1->x())
        return;
    m_replyViewStale = false;
    EditField1->setText(lastReplyText());
}

QString frmBuddy::lastReplyText() const
{
    if (m_lastReply.isEmpty())
        return {};
    return XmlDocument::parse(m_lastReply).toString();
}

void frmBuddy::applyEvent(const Event &event)
{
    // A buddy list or a chat event keeps what was read before a break; a
    // presence or a message is whole or nothing.
    if (const auto *list = std::get_if<BuddyListEvent>(&event.data))
        applyBuddyList(*list);
    else if (const auto *chat = std::get_if<ChatEvent>(&event.data))
        applyChat(*chat);
    else if (const auto *presence = std::get_if<PresenceEvent>(&event.data); presence && !event.broke)
        applyPresence(*presence);
    else if (const auto *im = std::get_if<IMEvent>(&event.data); im && !event.broke)
        HandleIM(im->sender, im->message);
    stopAtBreak(event.broke);
}

void frmBuddy::applyBuddyList(const BuddyListEvent &event)
{
    const CaseFreeKey me{session()->myusername};
    // A first list brings thousands of names: the table grows once, not step by step.
    qsizetype listed = 0;
    for (const BuddyGroup &group : event.groups)
        listed += group.buddies.size();
    friendlist.reserve(friendlist.size() + listed);
    for (const BuddyGroup &group : event.groups) {
        const QString &g = group.name;
        if (!cats.contains(foldKey(g))) {
            buddylist->addFolder(g);
            budcatz.append(g);
            cats.insert(foldKey(g), 1);
        }
        const QList<Listbox::Row *> rows = groupRows(buddylist, g);
        const bool anyOpen = std::any_of(rows.cbegin(), rows.cend(), [](const Listbox::Row *r) { return r->expanded; });
        QString members;
        // An open group's rows are made in the same pass. A name that is empty
        // or holds a comma splits differently from the member list, which the
        // rows must follow: then they are made from the list.
        QList<ListModel::NewRow> shown;
        bool plainNames = true;
        for (const QString &b : group.buddies) {
            if (CaseFreeKey{b} == me)
                continue;
            if (!members.isEmpty())
                members += QLatin1Char(',');
            members += b;
            const QString &state = knowBuddy(b);
            if (anyOpen) {
                plainNames = plainNames && !b.isEmpty() && !b.contains(QLatin1Char(','));
                shown.append({b, Pictures::forState(state)});
            }
        }
        // A list cut short says nothing of the group's members.
        if (!group.listed)
            continue;
        for (Listbox::Row *row : rows)
            setMemberList(row, members, plainNames ? &shown : nullptr);
    }
}

const QString &frmBuddy::knowBuddy(const QString &name)
{
    // A buddy already known keeps its presence; only new names start offline.
    // The key shares the name's text, and one step finds or makes the entry:
    // a first list stores thousands.
    const qsizetype known = friendlist.size();
    QString &state = friendlist[CaseFreeKey{name}];
    if (friendlist.size() != known)
        state = QStringLiteral("offline");
    return state;
}

void frmBuddy::applyPresence(const PresenceEvent &event)
{
    const CaseFreeKey name{event.name};
    if (auto known = friendlist.find(name); known != friendlist.end())
        *known = event.state;
    else
        friendlist.insert(name, event.state);
    UpdatePresence(event.name, event.state);
}

void frmBuddy::applyChat(const ChatEvent &event)
{
    // Events of a room not joined have nowhere to go, unless its join reply is
    // still to come: the service may tell of the room before it.
    const auto joined = sidtoname.constFind(foldKey(event.sid));
    if (joined == sidtoname.cend()) {
        heldChatEvents.keep(event);
        return;
    }
    const QString room = *joined;
    switch (event.action) {
    case ChatEvent::Action::AddUsers:
        caselookup.reserve(caselookup.size() + event.users.size());
        for (const QString &user : event.users)
            caselookup.insert(foldKey(user), user);
        HandleChatAddUser(room, event.users);
        break;
    case ChatEvent::Action::RemoveUsers:
        for (const QString &user : event.users)
            HandleChatRemoveUser(room, user);
        break;
    case ChatEvent::Action::Message:
        // A sender never seen entering is shown as received.
        HandleChatMessage(room, caselookup.value(foldKey(event.sender), event.sender), event.text);
        break;
    case ChatEvent::Action::None:
        break;
    }
}

void frmBuddy::chatJoinEnded(const QString &chatsid)
{
    for (const ChatEvent &event : heldChatEvents.joinEnded(chatsid))
        applyChat(event);
}

void frmBuddy::setMemberList(Listbox::Row *groupRow, const QString &members, const QList<ListModel::NewRow> *rows)
{
    buddylist->setCell(groupRow, 1, members);
    // An open group shows the change at once.
    if (groupRow->expanded)
        buddylist->replaceChildren(groupRow, rows ? *rows : buddyRows(members));
}

QList<ListModel::NewRow> frmBuddy::buddyRows(const QString &members) const
{
    QList<ListModel::NewRow> rows;
    if (members.isEmpty())
        return rows;
    const QStringList names = members.split(QLatin1Char(','));
    rows.reserve(names.size());
    for (const QString &name : names)
        rows.append({name, Pictures::forState(stateOf(name))});
    return rows;
}

QString frmBuddy::stateOf(const QString &name) const
{
    return friendlist.value(CaseFreeKey{name});
}

QString frmBuddy::memberList(const QString &group) const
{
    const QList<Listbox::Row *> rows = groupRows(buddylist, group);
    return rows.isEmpty() ? QString() : rows.first()->cells[1];
}

void frmBuddy::buddylist_ExpandRow(Listbox::Row *row)
{
    buddylist->replaceChildren(row, buddyRows(row->cells[1]));
}

void frmBuddy::buddylist_DoubleClick(Listbox::Row *row)
{
    buddylist->setRowExpanded(row, !row->expanded);
    // The row itself tells a group from a buddy: a buddy may bear a group's name.
    const QString name = row->cells[0];
    if (row->folder)
        return;
    const QList<frmIM *> open = Window::withTitle<frmIM>(name);
    for (frmIM *w : open)
        w->showInFront();
    if (open.isEmpty()) {
        frmIM *w = Window::create<frmIM>();
        w->show();
        w->SetWindowTitle(name);
    }
}

void frmBuddy::UpdatePresence(const QString &name, const QString &state)
{
    // A reply holds thousands of presence events but only a few states, mostly shared texts.
    if (!state.isSharedWith(m_shownState.state) && state != m_shownState.state)
        m_shownState = {state, Pictures::forState(state)};
    const QPixmap &picture = m_shownState.picture;
    // A state without a picture leaves every row as it was.
    if (!picture.isNull())
        buddylist->setPictureOfRowsWithText(name, picture);
}

void frmBuddy::HandleIM(const QString &sender, const QString &message)
{
    const QString row = queuedMessageRow(sender, message);
    const QList<frmIM *> open = Window::withTitle<frmIM>(sender);
    for (frmIM *w : open)
        w->queueIncoming(sender, {row});
    // The user may be typing in another window: a new one must not take the keyboard.
    if (open.isEmpty())
        frmIM::openUnasked(sender)->queueIncoming(sender, {row});
}

void frmBuddy::HandleChatAddUser(const QString &room, const QStringList &users)
{
    Window::forEachWithTitle<frmChatroom>(room, [&](frmChatroom *w) { w->AddUsers(users); });
}

void frmBuddy::HandleChatRemoveUser(const QString &room, const QString &user)
{
    Window::forEachWithTitle<frmChatroom>(room, [&](frmChatroom *w) { w->RemoveUser(user); });
}

void frmBuddy::HandleChatMessage(const QString &room, const QString &sender, const QString &text)
{
    // A room without an open window drops its messages.
    const QString row = queuedMessageRow(sender, text);
    Window::forEachWithTitle<frmChatroom>(room, [&](frmChatroom *w) { w->queueIncoming(sender, {row}); });
}

void frmBuddy::AddFren(const QString &group, const QString &buddy)
{
    if (buddy.isEmpty())
        return;
    const QString aimsid = session()->aimsid;
    for (Listbox::Row *row : groupRows(buddylist, group)) {
        // The state first: an open group makes the new row from it at once.
        knowBuddy(buddy);
        const QString old = row->cells[1];
        setMemberList(row, old.isEmpty() ? buddy : old + QLatin1Char(',') + buddy);
        // One socket per request, so that none abandons another.
        HttpSocket::fireAndForget(HttpSocket::Method::Get, addBuddyUrl(aimsid, buddy, group));
    }
}

} // namespace vexa
