// Cost of handling events replies on the buddy-list window, next to what
// pugixml alone takes to parse the same bytes. Runs offscreen, without an event
// loop, so nothing is fetched.

#include "againstparse.h"
#include "procstatus.h"

#include "app/app.h"
#include "buddies/frmbuddy.h"
#include "platform/listbox.h"
#include "platform/timer.h"
#include "platform/window.h"
#include "signin/frmlogin.h"
#include "wire/events.h"

#include <QRandomGenerator>

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <numeric>
#include <vector>

namespace {

using namespace benchsupport;

constexpr int kBuddiesPerGroup = 100;
constexpr int kPresenceEvents = 5000;

QByteArray buddyName(int i)
{
    return "Buddy" + QByteArray::number(i);
}

QByteArray buddyListReply(int buddies)
{
    QByteArray groups;
    for (int g = 0; g * kBuddiesPerGroup < buddies; ++g) {
        groups += "<group><name>Group" + QByteArray::number(g) + "</name><id>" + QByteArray::number(g) +
                  "</id><a/><b/><c/><d/><buddies>";
        for (int i = g * kBuddiesPerGroup; i < std::min(buddies, (g + 1) * kBuddiesPerGroup); ++i)
            groups += "<buddy><state>offline</state><aimId>" + buddyName(i) + "</aimId></buddy>";
        groups += "</buddies></group>";
    }
    return reply(R"(<events d3p1:type="BuddyListEvent"><type>buddylist</type><eventData>)" + groups +
                 "</eventData></events>");
}

// kPresenceEvents events over the first `buddies` names (each several times when
// there are fewer), every name spread evenly, in an order unrelated to the rows.
QByteArray presenceReply(int buddies, const char *state)
{
    std::vector<int> who(kPresenceEvents);
    const int stride = std::max(1, buddies / kPresenceEvents);
    for (int i = 0; i < kPresenceEvents; ++i)
        who[size_t(i)] = (i * stride) % buddies;
    QRandomGenerator random(42);
    std::shuffle(who.begin(), who.end(), random);
    QByteArray events;
    for (int i : who)
        events += R"(<events d3p1:type="PresenceEvent"><type>presence</type><eventData><displayId>)" + buddyName(i) +
                  "</displayId><aimId>" + buddyName(i) + "</aimId><userType>aim</userType><state>" + state +
                  "</state></eventData></events>";
    return reply(events);
}

// A new buddy-list window in a new session, its poll stopped.
vexa::frmBuddy *freshWindow()
{
    vexa::Window::closeAll();
    vexa::Window::instance<vexa::frmLogin>()->myusername = QStringLiteral("VexaBench");
    vexa::frmBuddy *w = vexa::Window::instance<vexa::frmBuddy>();
    w->doupdate->setMode(vexa::Timer::Off);
    return w;
}

void handle(vexa::frmBuddy *w, const QByteArray &bytes)
{
    w->sock_PageReceived(bytes);
    w->doupdate->setMode(vexa::Timer::Off);
}

void expandAll(vexa::frmBuddy *w)
{
    for (int i = 0; i < w->buddylist->listCount(); ++i)
        w->buddylist->setRowExpanded(w->buddylist->row(i), true);
    // Lay the tree out now, as the event loop would before the next reply
    // arrives; a layout left pending would make row updates look free.
    w->buddylist->doItemsLayout();
}

// The first buddy list of a session: every group and table entry is new.
void BM_BuddyList(benchmark::State &state)
{
    const QByteArray bytes = buddyListReply(int(state.range(0)));
    double handled = 0, parsed = 0;
    for (auto _ : state) {
        vexa::frmBuddy *w = freshWindow();
        const double t = timedHandle(w, bytes);
        state.SetIterationTime(t);
        handled += t;
        parsed += parseSeconds(bytes);
    }
    reportAgainstParse(state, handled, parsed, bytes);
    vexa::Window::closeAll();
}

// The same list again with every group open: each open group rebuilds its rows.
void BM_BuddyListAgainExpanded(benchmark::State &state)
{
    const QByteArray bytes = buddyListReply(int(state.range(0)));
    vexa::frmBuddy *w = freshWindow();
    handle(w, bytes);
    expandAll(w);
    double handled = 0, parsed = 0;
    for (auto _ : state) {
        const double t = timedHandle(w, bytes);
        state.SetIterationTime(t);
        handled += t;
        parsed += parseSeconds(bytes);
        w->buddylist->doItemsLayout();
    }
    reportAgainstParse(state, handled, parsed, bytes);
    vexa::Window::closeAll();
}

// Opening every group of a handled list builds all buddy rows.
void BM_ExpandAll(benchmark::State &state)
{
    const QByteArray bytes = buddyListReply(int(state.range(0)));
    for (auto _ : state) {
        vexa::frmBuddy *w = freshWindow();
        handle(w, bytes);
        const auto start = Clock::now();
        expandAll(w);
        state.SetIterationTime(seconds(Clock::now() - start));
    }
    vexa::Window::closeAll();
}

// kPresenceEvents presence events against a list of range(0) buddies, all
// groups open; successive replies alternate between two states so that every
// event changes a picture.
void BM_Presence(benchmark::State &state)
{
    const int buddies = int(state.range(0));
    const QByteArray online = presenceReply(buddies, "online");
    const QByteArray away = presenceReply(buddies, "away");
    vexa::frmBuddy *w = freshWindow();
    handle(w, buddyListReply(buddies));
    expandAll(w);
    double handled = 0, parsed = 0;
    bool flip = false;
    for (auto _ : state) {
        const QByteArray &bytes = (flip = !flip) ? online : away;
        const double t = timedHandle(w, bytes);
        state.SetIterationTime(t);
        handled += t;
        parsed += parseSeconds(bytes);
    }
    reportAgainstParse(state, handled, parsed, online);
    state.counters["rows"] = double(buddies + w->buddylist->listCount());
    vexa::Window::closeAll();
}

// The reader alone, without a window: bytes to typed events, one at a time
// as the window takes them.
void BM_Read(benchmark::State &state, const QByteArray &bytes)
{
    double handled = 0, parsed = 0;
    for (auto _ : state) {
        parseOnce(bytes);
        const auto start = Clock::now();
        vexa::EventsReader reader(bytes);
        size_t events = 0;
        for (vexa::Event event; reader.next(event);)
            ++events;
        const double t = seconds(Clock::now() - start);
        benchmark::DoNotOptimize(events);
        state.SetIterationTime(t);
        handled += t;
        parsed += parseSeconds(bytes);
    }
    reportAgainstParse(state, handled, parsed, bytes);
}

BENCHMARK_CAPTURE(BM_Read, BuddyList5000, buddyListReply(5000))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, Presence5000, presenceReply(5000, "online"))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuddyList)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuddyListAgainExpanded)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpandAll)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Presence)->Arg(500)->Arg(5000)->Arg(50000)->UseManualTime()->Unit(benchmark::kMillisecond);

// Peak memory before any benchmark has run, so that the figure belongs to the
// 5,000-buddy list and not to a larger one built later.
void reportMemory()
{
    vexa::frmBuddy *w = freshWindow();
    const long before = statusKiB("VmHWM");
    handle(w, buddyListReply(5000));
    expandAll(w);
    handle(w, presenceReply(5000, "online"));
    const long after = statusKiB("VmHWM");
    std::printf("memory: VmHWM %.1f MiB with the 5,000-buddy list open and a presence reply handled "
                "(%.1f MiB before the list; VmRSS now %.1f MiB)\n",
                double(after) / 1024.0, double(before) / 1024.0, double(statusKiB("VmRSS")) / 1024.0);
    std::fflush(stdout);
    vexa::Window::closeAll();
}

} // namespace

int main(int argc, char **argv)
{
    return benchsupport::runBenchmarks(argc, argv, reportMemory);
}
