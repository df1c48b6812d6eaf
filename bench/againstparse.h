#pragma once

// What the events benchmarks share: an events reply around given events, and
// the handling of a reply timed beside pugixml's bare parse of the same bytes.

#include "app/app.h"
#include "buddies/frmbuddy.h"
#include "platform/timer.h"
#include "platform/window.h"

#include <QByteArray>

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <malloc.h>

namespace benchsupport {

using Clock = std::chrono::steady_clock;

inline QByteArray reply(const QByteArray &events)
{
    return R"(<response xmlns:d3p1="http://www.w3.org/2001/XMLSchema-instance"><statusCode>200</statusCode>)"
           R"(<statusText>OK</statusText><data><timeToNextFetch>500</timeToNextFetch>)"
           R"(<fetchBaseURL>http://127.0.0.1:1/aim/fetchEvents?aimsid=S&amp;seqNum=1</fetchBaseURL>)" +
           events + "</data></response>";
}

inline double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

inline void parseOnce(const QByteArray &bytes)
{
    pugi::xml_document doc;
    const pugi::xml_parse_result result = doc.load_buffer(bytes.constData(), size_t(bytes.size()));
    benchmark::DoNotOptimize(result.status);
}

// The bare parse of the same bytes, the figure each handling is set against:
// the median of a few, each side timed after a parse that readies the memory.
inline double parseSeconds(const QByteArray &bytes)
{
    std::array<double, 5> runs{};
    parseOnce(bytes);
    for (double &t : runs) {
        const auto start = Clock::now();
        parseOnce(bytes);
        t = seconds(Clock::now() - start);
    }
    std::nth_element(runs.begin(), runs.begin() + runs.size() / 2, runs.end());
    return runs[runs.size() / 2];
}

// Handles one events reply on the buddy-list window, its poll kept from fetching.
inline double timedHandle(vexa::frmBuddy *w, const QByteArray &bytes)
{
    parseOnce(bytes);
    const auto start = Clock::now();
    w->sock_PageReceived(bytes);
    const auto end = Clock::now();
    w->doupdate->setMode(vexa::Timer::Off);
    return seconds(end - start);
}

inline void reportAgainstParse(benchmark::State &state, double handled, double parsed, const QByteArray &bytes)
{
    const double n = double(state.iterations());
    state.counters["parse_ms"] = 1e3 * parsed / n;
    state.counters["ratio"] = handled / parsed;
    state.counters["reply_KiB"] = double(bytes.size()) / 1024.0;
}

// The main of a benchmark program: the client's application object on the
// offscreen platform, then the benchmarks. before runs first, while freed
// memory still goes back to the system, so that a memory figure it takes is the
// client's as it runs. From then on freed memory stays with the process: a parse
// that follows memory handed back to the system pays for faulting it in again,
// 2 to 4x at times, and which run pays depends on what was freed before it.
template <class Before> int runBenchmarks(int argc, char **argv, Before before)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    vexa::App app(qtArgc, argv);
    vexa::Window::setApplicationMenuBar(&vexa::MenuBar1());

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    before();
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace benchsupport
