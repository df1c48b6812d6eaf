// What many conversation windows cost the process: a client signed in to a
// development service of its own opens range(0) conversation windows, in each
// of which a message is typed and sent; once the service has them all, the process's
// threads and its TCP connections to the service are counted, and its resident
// memory read. Threads and connections should stay the same whatever the number
// of windows.

#include "clientharness.h"
#include "devservice.h"
#include "procstatus.h"

#include "app/app.h"
#include "buddies/frmbuddy.h"
#include "conversation/frmim.h"
#include "platform/controls.h"
#include "platform/window.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTest>

#include <benchmark/benchmark.h>

namespace {

int threads()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// The process's established TCP connections to port: its socket descriptors
// looked up in the kernel's table of connections.
int connectionsTo(int port)
{
    QSet<QByteArray> inodes;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFileInfo(fds.filePath(fd)).symLinkTarget();
        const QString name = QFileInfo(target).fileName();
        if (name.startsWith(QLatin1String("socket:[")))
            inodes.insert(name.mid(8, name.size() - 9).toLatin1());
    }
    int count = 0;
    for (const char *table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        QFile file{QString::fromLatin1(table)};
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine(); // the heading
        for (QByteArray line = file.readLine(); !line.isEmpty(); line = file.readLine()) {
            const QList<QByteArray> f = line.simplified().split(' ');
            // remote address:port in hex, then the state (01: established), then the inode at 9
            if (f.size() < 10 || f[3] != "01" || f[2].split(':').value(1).toInt(nullptr, 16) != port)
                continue;
            count += inodes.contains(f[9]);
        }
    }
    return count;
}

const QStringList kLines{
    QStringLiteral("running late, save me a seat <3"),
    QString::fromUtf8("\xD0\xB1\xD1\x83\xD0\xB4\xD1\x83 \xD1\x87\xD0\xB5\xD1\x80\xD0\xB5\xD0\xB7 \xD0\xB4\xD0\xB5"
                      "\xD1\x81\xD1\x8F\xD1\x82\xD1\x8C \xD0\xBC\xD0\xB8\xD0\xBD\xD1\x83\xD1\x82"),
    QString::fromUtf8("\xE6\x98\x8E\xE5\xA4\xA9\xE8\xA7\x81 & <b>see you</b>"),
};

void BM_ConversationWindows(benchmark::State &state)
{
    const int windows = int(state.range(0));
    for (auto _ : state) {
        ClientHarness h;
        if (!h.service().isRunning()) {
            state.SkipWithError("no development service");
            return;
        }
        h.start();
        vexa::frmBuddy *b = h.signIn(QStringLiteral("AliceVexa"), QStringLiteral("wonderland"));
        if (!b || !QTest::qWaitFor([b] { return !b->budcatz.isEmpty(); }, 5000)) {
            state.SkipWithError("sign-in failed");
            return;
        }
        for (int i = 0; i < windows; ++i) {
            vexa::frmIM *w = vexa::Window::create<vexa::frmIM>();
            w->SetWindowTitle(QStringLiteral("Pal%1Vexa").arg(i));
            // Keys, so the typing notices go as a user's do; the rest pasted.
            QTest::keyClicks(w->EditField1, QStringLiteral("ok "));
            w->EditField1->insertPlainText(kLines[i % kLines.size()]);
            QTest::keyClick(w->EditField1, Qt::Key_Return);
        }
        auto sent = [&] {
            int n = 0;
            for (const RecordedRequest &r : requestsTo(h.service(), QStringLiteral("/im/sendIM")))
                n += r.has(QStringLiteral("message"));
            return n;
        };
        if (!QTest::qWaitFor([&] { return sent() == windows; }, 30000)) {
            state.SkipWithError("messages missing");
            return;
        }
        // Past the typing-stopped notices: the replies handled, the connections settled.
        QTest::qWait(1500);
        state.counters["threads"] = threads();
        state.counters["connections"] = connectionsTo(h.service().port());
        state.counters["rss_kib"] = benchsupport::statusKiB("VmRSS");
        vexa::Window::closeAll();
    }
}

BENCHMARK(BM_ConversationWindows)->ArgName("windows")->Arg(1)->Arg(30)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    vexa::App app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
