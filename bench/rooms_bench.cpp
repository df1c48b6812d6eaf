// Large rooms: a member list of 10,000 arriving in one event, a list of 1,000
// arriving before the join reply that names the room, 10,000 members leaving
// one event each, and one more message rendered into a long transcript.
// Each figure is set beside its own baseline, measured in the same run:
// handling against pugixml's bare parse of the same bytes, and rendering into a
// long transcript against rendering into an empty one.

#include "againstparse.h"

#include "app/app.h"
#include "buddies/frmbuddy.h"
#include "conversation/markup.h"
#include "platform/controls.h"
#include "platform/httpsocket.h"
#include "platform/listbox.h"
#include "platform/text.h"
#include "platform/timer.h"
#include "platform/window.h"
#include "rooms/frmchatroom.h"
#include "signin/frmlogin.h"

#include <QRandomGenerator>
#include <QTextCursor>
#include <QTextDocument>

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <vector>

namespace {

using namespace benchsupport;

constexpr int kMembers = 10000;
const QString kRoom = QStringLiteral("Big Room");
const QByteArray kSid = "chat+big";
const QByteArray kHeldSid = "chat+joining";

QByteArray memberName(int i)
{
    return "Member" + QByteArray::number(i);
}

QByteArray chatEvent(const QByteArray &kind, const QByteArray &dataType, const QByteArray &entries,
                     const QByteArray &sid = kSid)
{
    return R"(<events d3p1:type="ChatEvent"><type>chat</type><eventData><chatsid>)" + sid + "</chatsid><kind>" + kind +
           R"(</kind><chatData d3p1:type=")" + dataType + R"(">)" + entries + "</chatData></eventData></events>";
}

QByteArray inRoomReply(int members, const QByteArray &sid = kSid)
{
    QByteArray entries;
    for (int i = 0; i < members; ++i)
        entries += "<member><userType>aim</userType><aimId>" + memberName(i) + "</aimId><displayId>" + memberName(i) +
                   "</displayId></member>";
    return reply(chatEvent("userInRoom", "UserInRoomChatEventData", entries, sid));
}

// Every member leaves, one event each, in an order unrelated to the rows; the
// names as listed, or in another letter case.
QByteArray leftReply(bool otherCase)
{
    std::vector<int> who(kMembers);
    std::iota(who.begin(), who.end(), 0);
    QRandomGenerator random(42);
    std::shuffle(who.begin(), who.end(), random);
    QByteArray events;
    for (int i : who)
        events += chatEvent("userLeft", "UserLeftChatEventData",
                            "<user>" + (otherCase ? memberName(i).toUpper() : memberName(i)) + "</user>");
    return reply(events);
}

struct Session {
    vexa::frmBuddy *buddies;
    vexa::frmChatroom *room;
};

// A buddy-list window with its poll stopped and a room window joined to kSid.
Session freshSession()
{
    vexa::Window::closeAll();
    vexa::Window::instance<vexa::frmLogin>()->myusername = QStringLiteral("VexaBench");
    vexa::frmBuddy *b = vexa::Window::instance<vexa::frmBuddy>();
    b->doupdate->setMode(vexa::Timer::Off);
    vexa::frmChatroom *room = vexa::Window::instance<vexa::frmChatroom>();
    room->Timer1->setMode(vexa::Timer::Off);
    room->SetRoomTitle(kRoom);
    b->sidtoname.insert(vexa::foldKey(QString::fromLatin1(kSid)), kRoom);
    return {b, room};
}

// One "userInRoom" event listing range(0) members, into an empty list.
void BM_UserInRoom(benchmark::State &state)
{
    const int count = int(state.range(0));
    const QByteArray bytes = inRoomReply(count);
    const Session s = freshSession();
    double handled = 0, parsed = 0;
    for (auto _ : state) {
        s.room->lstUsers->deleteAllRows();
        s.buddies->caselookup.clear();
        s.room->lstUsers->doItemsLayout();
        const double t = timedHandle(s.buddies, bytes);
        state.SetIterationTime(t);
        handled += t;
        parsed += parseSeconds(bytes);
        if (s.room->lstUsers->listCount() != count)
            state.SkipWithError("members missing");
    }
    reportAgainstParse(state, handled, parsed, bytes);
    vexa::Window::closeAll();
}

// The same event for range(0) members of a room whose join is under way:
// held while the events reply is handled, then applied when the join reply
// names the room. Timed over both replies.
void BM_UserInRoomBeforeJoinReply(benchmark::State &state)
{
    const int count = int(state.range(0));
    const QByteArray bytes = inRoomReply(count, kHeldSid);
    const QByteArray join = "<response><statusCode>200</statusCode><statusText>OK</statusText><data><chatsid>" +
                            kHeldSid + "</chatsid></data></response>";
    const QString sid = vexa::foldKey(QString::fromLatin1(kHeldSid));
    const Session s = freshSession();
    double handled = 0, parsed = 0;
    for (auto _ : state) {
        s.room->lstUsers->deleteAllRows();
        s.buddies->caselookup.clear();
        s.buddies->sidtoname.remove(sid);
        s.room->lstUsers->doItemsLayout();
        // As a join starts, without its request: the reply is handed over below.
        s.buddies->heldChatEvents.joinStarted(s.room->title());
        double t = timedHandle(s.buddies, bytes);
        if (s.room->lstUsers->listCount() != 0)
            state.SkipWithError("members shown before the join reply");
        const auto start = Clock::now();
        emit s.room->sock1->pageReceived(join, 200);
        t += seconds(Clock::now() - start);
        state.SetIterationTime(t);
        handled += t;
        parsed += parseSeconds(bytes);
        if (s.room->lstUsers->listCount() != count)
            state.SkipWithError("members missing");
    }
    reportAgainstParse(state, handled, parsed, bytes);
    vexa::Window::closeAll();
}

// kMembers single-member "userLeft" events against a list of kMembers members;
// range(0): the names in another letter case than listed.
void BM_UserLeft(benchmark::State &state)
{
    const QByteArray bytes = leftReply(state.range(0) != 0);
    QStringList members;
    for (int i = 0; i < kMembers; ++i)
        members << QString::fromLatin1(memberName(i));
    const Session s = freshSession();
    double handled = 0, parsed = 0;
    for (auto _ : state) {
        s.room->lstUsers->deleteAllRows();
        s.room->AddUsers(members);
        s.room->lstUsers->doItemsLayout();
        const double t = timedHandle(s.buddies, bytes);
        state.SetIterationTime(t);
        handled += t;
        parsed += parseSeconds(bytes);
        if (s.room->lstUsers->listCount() != 0)
            state.SkipWithError("members left behind");
    }
    reportAgainstParse(state, handled, parsed, bytes);
    vexa::Window::closeAll();
}

// One queued message rendered into a transcript of range(0) rows and shown,
// against the same into an empty transcript of a second room window.
void BM_RenderRow(benchmark::State &state)
{
    const QString row =
        vexa::queuedMessageRow(QStringLiteral("Member1"), QStringLiteral("<html><body><font color=\"#0000FF\">hello, "
                                                                         "<b>everyone</b> in the room</body></html>"));
    const Session s = freshSession();
    vexa::frmChatroom *empty = vexa::Window::create<vexa::frmChatroom>();
    empty->Timer1->setMode(vexa::Timer::Off);
    for (int i = 0; i < state.range(0); ++i) {
        s.room->lstMsgQue->addRow(row);
        s.room->parsehtml(row);
    }
    // Both shown, as a room is: a hidden text area paints nothing.
    s.room->show();
    empty->show();
    s.room->convo->repaint();
    auto render = [](vexa::frmChatroom *w, const QString &r) {
        w->lstMsgQue->addRow(r);
        const auto start = Clock::now();
        w->parsehtml(r);
        w->convo->repaint();
        return seconds(Clock::now() - start);
    };
    double intoLong = 0, intoEmpty = 0;
    for (auto _ : state) {
        empty->convo->setText(QString());
        empty->convo->repaint();
        intoEmpty += render(empty, row);
        // The row is taken out again, untimed, so that every iteration renders
        // into a transcript of the same length.
        const int before = s.room->convo->document()->characterCount();
        const int blocks = s.room->convo->document()->blockCount();
        const double t = render(s.room, row);
        state.SetIterationTime(t);
        intoLong += t;
        QTextCursor added(s.room->convo->document());
        added.setPosition(before - 1);
        added.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        added.removeSelectedText();
        if (s.room->convo->document()->blockCount() != blocks)
            state.SkipWithError("transcript length changed");
    }
    state.counters["empty_us"] = 1e6 * intoEmpty / double(state.iterations());
    state.counters["ratio"] = intoLong / intoEmpty;
    vexa::Window::closeAll();
}

BENCHMARK(BM_UserInRoom)->ArgName("members")->Arg(kMembers)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UserInRoomBeforeJoinReply)->ArgName("members")->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UserLeft)->ArgName("otherCase")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderRow)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return benchsupport::runBenchmarks(argc, argv, [] {});
}
