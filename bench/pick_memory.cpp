// The peak resident memory that picking a file in the "Media Player" window
// adds, for files built to cost memory. The files are written into a folder of
// their own under /tmp and removed at the end.
//
// Run offscreen: QT_QPA_PLATFORM=offscreen bench/pick_memory

#include "procstatus.h"

#include "app/app.h"
#include "media/frmmediaplayer.h"
#include "platform/controls.h"
#include "platform/dialogs.h"
#include "platform/window.h"
#include "signin/frmlogin.h"
#include "wire/requests.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <fstream>

namespace {

using benchsupport::statusKiB;

// Lets the peak start again from what is resident now.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

QByteArray synchsafe(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 3; i >= 0; --i, v >>= 7)
        b[i] = char(v & 0x7F);
    return b;
}

QByteArray frameHeader(const char *id, quint32 size)
{
    QByteArray h(id, 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        h += char((size >> shift) & 0xFF);
    return h + QByteArray(2, '\0');
}

QByteArray textFrame(const char *id, const QByteArray &text)
{
    return frameHeader(id, quint32(text.size() + 1)) + '\0' + text;
}

bool writeFile(const QString &path, const QByteArray &head, qint64 filler, const QByteArray &tail, char fill = 'p')
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(head) != head.size())
        return false;
    const QByteArray chunk(1 << 20, fill);
    for (qint64 left = filler; left > 0; left -= chunk.size())
        if (f.write(chunk.constData(), std::min<qint64>(left, chunk.size())) < 0)
            return false;
    return f.write(tail) == tail.size();
}

} // namespace

int main(int argc, char **argv)
{
    vexa::App app(argc, argv);
    // Nothing listens there: the status request fails quietly, as a lost one would.
    vexa::setServiceHostsForTesting({"http://127.0.0.1:9", "http://127.0.0.1:9", "http://127.0.0.1:9"});

    QTemporaryDir dir(QStringLiteral("/tmp/vexa-pick-memory-XXXXXX"));
    // A plain tag first: the first pick also starts the network code.
    const QString plain = dir.filePath(QStringLiteral("plain-tag.mp3"));
    const QString small = dir.filePath(QStringLiteral("claims-4GiB.mp3"));
    const QString picture = dir.filePath(QStringLiteral("picture-100MiB.mp3"));
    const QByteArray texts = textFrame("TIT2", "Title") + textFrame("TPE1", "Artist");
    const qint64 pictureSize = 100LL << 20;

    // 1 KiB: a frame of 4 GiB - 1 before the titles, then the same claim made by the title itself.
    const QByteArray claim = QByteArray("ID3\x03\0\0", 6) + synchsafe(0x0FFFFFFF) + frameHeader("PRIV", 0xFFFFFFFF);
    const QByteArray claimTitle =
        QByteArray("ID3\x03\0\0", 6) + synchsafe(0x0FFFFFFF) + frameHeader("TIT2", 0xFFFFFFFF);
    const QString smallTitle = dir.filePath(QStringLiteral("title-claims-4GiB.mp3"));
    // 100 MiB: a picture of 100 MiB, then the two text frames.
    const QByteArray pictureHead = QByteArray("ID3\x03\0\0", 6) + synchsafe(quint32(10 + pictureSize + texts.size())) +
                                   frameHeader("APIC", quint32(pictureSize));
    // 100 MiB: a title of 100 MiB.
    const QString longTitle = dir.filePath(QStringLiteral("title-100MiB.mp3"));
    const QByteArray longTitleHead = QByteArray("ID3\x03\0\0", 6) + synchsafe(quint32(10 + pictureSize)) +
                                     frameHeader("TIT2", quint32(pictureSize)) + '\0';
    // The same written as version 4 with plain sizes, as several taggers do: the
    // size is read both ways before one is taken.
    const QString longTitleV4 = dir.filePath(QStringLiteral("v4-title-100MiB.mp3"));
    QByteArray longTitleV4Head = longTitleHead;
    longTitleV4Head[3] = 4;
    // Version 4 with plain sizes, a picture of 100 MiB of zeros first: where its
    // size read synchsafe ends, the zeros look like padding, and they are read
    // through to the plain end to learn that they are not.
    const QString zerosV4 = dir.filePath(QStringLiteral("v4-zeros-100MiB.mp3"));
    QByteArray zerosV4Head = pictureHead;
    zerosV4Head[3] = 4;
    if (!writeFile(longTitle, longTitleHead, pictureSize - 1, {}) ||
        !writeFile(longTitleV4, longTitleV4Head, pictureSize - 1, {}) ||
        !writeFile(plain, QByteArray("ID3\x03\0\0", 6) + synchsafe(quint32(texts.size())) + texts, 0, {}) ||
        !writeFile(small, claim, 1024 - claim.size(), {}) ||
        !writeFile(smallTitle, claimTitle, 1024 - claimTitle.size(), {}) ||
        !writeFile(picture, pictureHead, pictureSize, texts) ||
        !writeFile(zerosV4, zerosV4Head, pictureSize, texts, '\0')) {
        std::fprintf(stderr, "pick_memory: cannot write the files in %s\n", qPrintable(dir.path()));
        return 1;
    }

    // A pick publishes only in a session: this one is made up, and its request fails.
    vexa::Window::instance<vexa::frmLogin>()->aimsid = QStringLiteral("pick-memory");
    auto *player = vexa::Window::instance<vexa::frmMediaPlayer>();
    QTest::qWait(200);

    std::printf("%-24s %12s %14s  %s\n", "file", "size", "peak added", "label");
    for (const QString &path : {plain, small, smallTitle, picture, longTitle, longTitleV4, zerosV4}) {
        vexa::setOpenFileChooser([path] { return path; });
        QTest::qWait(50);
        const long before = statusKiB("VmRSS");
        resetPeak();
        player->cmdOpen->push();
        QTest::qWait(100); // the request leaves and fails
        const long added = statusKiB("VmHWM") - before;
        std::printf("%-24s %12lld %10ld KiB  %s\n", qPrintable(QFileInfo(path).fileName()),
                    static_cast<long long>(QFileInfo(path).size()), added,
                    qPrintable(player->StaticText1->text().left(40)));
    }
    std::printf("process peak resident: %ld KiB\n", statusKiB("VmHWM"));
    vexa::Window::closeAll();
    return 0;
}
