// The "Media Player" window, signed in as AliceVexa: reached from the "Fun"
// menu, it publishes the picked song as the status message.

#include "buddyhelpers.h"
#include "clientharness.h"
#include "devservice.h"
#include "id3helpers.h"

#include "app/app.h"
#include "media/frmmediaplayer.h"
#include "platform/controls.h"
#include "platform/dialogs.h"
#include "wire/url.h"

#include <QAction>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

using namespace buddytest;
using namespace id3test;
using namespace Qt::StringLiterals;
using vexa::frmMediaPlayer;

namespace {

const QString kStatusPath = QStringLiteral("/presence/setStatus");

// The status request as the service must receive it.
QString statusTarget(const QString &encodedMessage)
{
    // Builds the exact target the service must record: parameters in a fixed order, aimsid read
    // from the current session at call time (so after signing in again it yields the new one), and
    // encodedMessage pasted as given, already in its wire form.
    return kStatusPath + QStringLiteral("?f=xml&k=Rq5VbX8mTw3HcL2z&aimsid=") + vexa::encodeurl(session()->aimsid) +
           QStringLiteral("&statusMsg=") + encodedMessage;
}

// Raw targets of the status requests, in the order the service recorded them; an empty list means
// none arrived.
QStringList statusTargets(DevService &service)
{
    QStringList targets;
    for (const RecordedRequest &r : requestsTo(service, kStatusPath))
        targets << r.target;
    return targets;
}

// Scans every open window for media players, so tests can prove the menu never leaves more than
// one.
QList<frmMediaPlayer *> openPlayers()
{
    QList<frmMediaPlayer *> found;
    for (vexa::Window *w : vexa::Window::openWindows())
        if (auto *p = qobject_cast<frmMediaPlayer *>(w))
            found << p;
    return found;
}

// Gives the player only when the item is visible and enabled, triggering it leaves exactly one
// player open, and that one is visible; any other outcome is nullptr, so callers can simply
// QVERIFY the result.
frmMediaPlayer *chooseMediaPlayer(vexa::frmBuddy *b)
{
    QAction *item = b->menuItem(QStringLiteral("mnuMediaPlayer"));
    if (!item || !item->isVisible() || !item->isEnabled())
        return nullptr;
    item->trigger();
    const QList<frmMediaPlayer *> open = openPlayers();
    return open.size() == 1 && open.first()->isVisible() ? open.first() : nullptr;
}

// Presses "Open MP3" with the dialog answering path (a null string: cancel).
void pick(frmMediaPlayer *w, const QString &path)
{
    // The chooser answers with path only for this push and is reset to an empty function
    // afterwards, so no later press sees this answer.
    vexa::setOpenFileChooser([path] { return path; });
    w->cmdOpen->push();
    vexa::setOpenFileChooser({});
}

// Turns NUL characters into a visible "\0" so a failing comparison shows them; s is taken by
// value, so the caller's string is not changed.
QString visible(QString s)
{
    return s.replace(QChar(0), QStringLiteral("\\0"));
}

} // namespace

class MediaTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void design();
    void funMenuShowsOneWindow();
    void pickPublishesSong_data();
    void pickPublishesSong();
    void onlyCompletedPicksSend();
    void newSessionGetsSong_data();
    void newSessionGetsSong();

private:
    // Lives as long as the test object; each test writes its files into it by name.
    QTemporaryDir m_dir;
};

// Runs after every test function and data row, closing all windows so the next one starts with no
// player open.
void MediaTest::cleanup()
{
    vexa::Window::closeAll();
}

// No sign-in: the player is made directly, and only its layout, texts and colours are checked.
// EditField1 sits beyond the 300-wide content and stays hidden.
void MediaTest::design()
{
    auto *w = vexa::Window::instance<frmMediaPlayer>();
    QCOMPARE(w->title(), QStringLiteral("Media Player"));
    QCOMPARE(QSize(w->contentWidth(), w->contentHeight()), QSize(300, 102));
    QCOMPARE(w->control("area")->property("palette").value<QPalette>().color(QPalette::Window), QColor(0, 0, 0));

    QCOMPARE(w->cmdOpen->text(), QStringLiteral("Open MP3"));
    QCOMPARE(w->cmdOpen->geometry(), QRect(5, 2, 294, 44));
    QVERIFY(w->cmdOpen->isVisible());
    QCOMPARE(w->EditField1->geometry(), QRect(311, 2, 431, 365));
    QVERIFY(!w->EditField1->isVisible());
    QCOMPARE(w->StaticText1->text(), QStringLiteral("Currently Playing :"));
    QCOMPARE(w->StaticText1->geometry(), QRect(5, 50, 290, 32));
    QCOMPARE(w->StaticText1->palette().color(QPalette::WindowText), QColor(0xFF, 0x00, 0xC3));
    QCOMPARE(w->StaticText1->textFormat(), Qt::PlainText);
    QCOMPARE(w->control("cmdOpen"), w->cmdOpen);
}

void MediaTest::funMenuShowsOneWindow()
{
    ClientHarness h;
    vexa::frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    // The mnuLastFM item in the same menu stays hidden.
    QVERIFY(!b->menuItem(QStringLiteral("mnuLastFM"))->isVisible());

    frmMediaPlayer *first = chooseMediaPlayer(b);
    QVERIFY(first);
    // A second choice brings back the same window rather than opening another.
    QCOMPARE(chooseMediaPlayer(b), first);
    // Only the buddy list acts on the item; it shows the player's own bar too.
    QVERIFY(!first->menuItem(QStringLiteral("mnuMediaPlayer"))->isEnabled());

    // Closed, it comes back fresh.
    first->StaticText1->setText(QStringLiteral("Song : before"));
    // Closing may finish later, so the wait below must see no player listed before reopening; the
    // text set just above must not carry over.
    first->close();
    QTRY_VERIFY(openPlayers().isEmpty());
    frmMediaPlayer *again = chooseMediaPlayer(b);
    QVERIFY(again);
    QCOMPARE(again->StaticText1->text(), QStringLiteral("Currently Playing :"));
}

void MediaTest::pickPublishesSong_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("hidden");    // encodeurl's form
    QTest::addColumn<QString>("statusMsg"); // as it travels: the transport's URL type
                                            // writes "-", ".", "_" and "~" plainly

    const QByteArray audio = QByteArray::fromHex("FFFB90C4") + QByteArray(413, '\0');
    // VEXA_TEST_DATA and the literal join at compile time into one path.
    QFile real(QStringLiteral(VEXA_TEST_DATA "/silence.mp3"));
    QVERIFY(real.open(QIODevice::ReadOnly));
    // encodeurl's form escapes "-" as %2D, unlike the wire form in the last column.
    const QString band = QStringLiteral("The%20Vexa%20Test%20Band%20%2D%20Quiet%20Morning");
    QTest::newRow("tag with both texts") << "silence.mp3" << real.readAll()
                                         << "Song : The Vexa Test Band - Quiet Morning" << band
                                         << "The%20Vexa%20Test%20Band%20-%20Quiet%20Morning";
    // Without a tag, the label shows the file name with its extension, and encodeurl escapes the
    // dot as %2E.
    QTest::newRow("no tag: the file name") << "my song.mp3" << audio << "Song : my song.mp3"
                                           << "my%20song%2Emp3"
                                           << "my%20song.mp3";
    // A tag holding only an album leaves artist and title empty around " - ", hence two spaces
    // after the colon.
    QTest::newRow("tag with neither text")
        << "album.mp3" << tag(frame("TALB", textData(0, "Discovery"))) + audio << "Song :  - "
        << "%20%2D%20"
        << "%20-%20";
    // The Latin-1 byte E9 must come out as é, then as %C3%A9 in both encoded forms.
    QTest::newRow("ISO-8859-1 title") << "cafe.mp3" << tag(frame("TIT2", textData(0, "Caf\xE9"))) << "Song :  - Café"
                                      << "%20%2D%20Caf%C3%A9"
                                      << "%20-%20Caf%C3%A9";
    // The length 14 is given because the literal holds NULs; the bytes are a little-endian
    // byte-order mark, the name and a two-byte terminator.
    QTest::newRow("UTF-16 artist") << "bjork.mp3"
                                   << tag(frame("TPE1", textData(1, QByteArray("\xFF\xFE"
                                                                               "B\0j\0\xF6\0r\0k\0\0\0",
                                                                               14))))
                                   << "Song : Björk - "
                                   << "Bj%C3%B6rk%20%2D%20"
                                   << "Bj%C3%B6rk%20-%20";
    // A duet tagged as version 2.4 writes it: two artists in one frame, each
    // with its byte-order mark.
    const QByteArray duet =
        tag(frame("TPE1", textValues(1, {"\xFF\xFE" + utf16le(u"Mia"_s), "\xFF\xFE" + utf16le(u"Søren"_s), {}}), 4) +
                frame("TIT2", textData(3, u"Nordlys"_s.toUtf8()), 4),
            0, 4);
    // The two artists are joined with "/", which both forms escape as %2F.
    QTest::newRow("two artists") << "duet.mp3" << duet + audio << "Song : Mia/Søren - Nordlys"
                                 << "Mia%2FS%C3%B8ren%20%2D%20Nordlys"
                                 << "Mia%2FS%C3%B8ren%20-%20Nordlys";
}

void MediaTest::pickPublishesSong()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, label);
    QFETCH(QString, hidden);
    QFETCH(QString, statusMsg);

    ClientHarness h;
    vexa::frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    frmMediaPlayer *w = chooseMediaPlayer(b);
    QVERIFY(w);
    const QString path = m_dir.filePath(fileName);
    QVERIFY(writeFile(path, bytes));

    pick(w, path);
    // Compared through visible so any NUL in the label shows up in a failure.
    QCOMPARE(visible(w->StaticText1->text()), visible(label));
    QCOMPARE(w->EditField1->text(), hidden);
    // Waits up to 5 s; comparing whole lists also proves no second request was sent.
    QTRY_COMPARE_WITH_TIMEOUT(statusTargets(h.service()), QStringList{statusTarget(statusMsg)}, 5000);
    // mid(7) drops the seven characters of "Song : "; the decoded statusMsg must equal the rest
    // with NULs removed.
    QString sent = label.mid(7);
    QCOMPARE(requestsTo(h.service(), kStatusPath).first().value("statusMsg"), sent.remove(QChar(0)));
}

// Cancelling and an unreadable file send nothing and leave the label; each
// completed pick sends one request.
void MediaTest::onlyCompletedPicksSend()
{
    ClientHarness h;
    vexa::frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    frmMediaPlayer *w = chooseMediaPlayer(b);
    QVERIFY(w);
    const QString first = m_dir.filePath(QStringLiteral("first.mp3"));
    const QString second = m_dir.filePath(QStringLiteral("second.mp3"));
    QVERIFY(writeFile(first, tag(frame("TIT2", textData(0, "One")))));
    QVERIFY(writeFile(second, tag(frame("TIT2", textData(0, "Two")))));

    pick(w, first);
    QCOMPARE(w->StaticText1->text(), QStringLiteral("Song :  - One"));
    // A null string cancels the dialog; the next two picks name a missing file and a directory,
    // and none of the three may change either field.
    pick(w, QString());
    pick(w, m_dir.filePath(QStringLiteral("gone.mp3")));
    pick(w, m_dir.path());
    QCOMPARE(w->StaticText1->text(), QStringLiteral("Song :  - One"));
    QCOMPARE(w->EditField1->text(), QStringLiteral("%20%2D%20One"));
    pick(w, second);
    QCOMPARE(w->StaticText1->text(), QStringLiteral("Song :  - Two"));

    // Already in sorted order, since "One" sorts before "Two", so it matches the sorted list
    // below.
    const QStringList expected{statusTarget("%20-%20One"), statusTarget("%20-%20Two")};
    QTRY_COMPARE_WITH_TIMEOUT(statusTargets(h.service()).size(), 2, 5000);
    QTest::qWait(300); // anything a cancel had sent would have come by now
    QStringList seen = statusTargets(h.service());
    seen.sort(); // two sockets: the requests may cross on the way
    QCOMPARE(seen, expected);
}

void MediaTest::newSessionGetsSong_data()
{
    QTest::addColumn<bool>("picked");
    // With ends 2, the loop below ends a session, signs in, and repeats once more.
    QTest::addColumn<int>("ends"); // sessions the service ends, each followed by signing in again

    QTest::newRow("song, signed in again") << true << 1;
    QTest::newRow("no song") << false << 1;
    QTest::newRow("song, two sessions ended in a row") << true << 2;
}

// The service keeps a status only as long as the session that set it: each
// new session of the run is sent the song still shown, once.
void MediaTest::newSessionGetsSong()
{
    QFETCH(bool, picked);
    QFETCH(int, ends);

    ClientHarness h;
    DevService &s = h.service();
    vexa::frmBuddy *b = signInAlice(h);
    QVERIFY(b);
    // A QPointer becomes null if the player is deleted, so QVERIFY(w) in the loop shows it
    // survived each session ending.
    QPointer<frmMediaPlayer> w = chooseMediaPlayer(b);
    QVERIFY(w);
    // Status requests sent with one given aimsid, used to count what each new session received.
    const auto sentTo = [&s](const QString &aimsid) {
        QList<RecordedRequest> found;
        for (const RecordedRequest &r : requestsTo(s, kStatusPath))
            if (r.value("aimsid") == aimsid)
                found << r;
        return found;
    };

    // The song mixes CJK letters with "&", "<" and ">" to check they reach the service unchanged.
    const QString song = u"宇多田ヒカル - Simple & Clean <Live>"_s;
    if (picked) {
        const QString path = m_dir.filePath(QStringLiteral("simple.mp3"));
        QVERIFY(writeFile(path, tag(frame("TPE1", textData(1, "\xFF\xFE" + utf16le(u"宇多田ヒカル"_s))) +
                                    frame("TIT2", textData(0, "Simple & Clean <Live>")))));
        pick(w, path);
        // Waits until the service holds the song for the first session.
        QTRY_COMPARE_WITH_TIMEOUT(s.statusMessage(session()->aimsid), song, 5000);
    }
    const QString label = picked ? "Song : " + song : u"Currently Playing :"_s;
    b->showInFront(); // the player stays open behind the buddy list

    for (int n = 1; n <= ends; ++n) {
        const QString oldSid = session()->aimsid;
        // Ends the session on the service side; forget must report that the aimsid existed.
        QVERIFY(s.forget(oldSid));
        // Each ending adds one session-ended message, so after n endings the list holds exactly n
        // copies.
        QTRY_COMPARE_WITH_TIMEOUT(h.modals.messages, QStringList(n, vexa::frmBuddy::sessionEndedText()), 8000);
        QVERIFY(w);
        // Return in the login window's password field signs in again.
        QTest::keyClick(h.login()->txtPassword, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(session()->hasSession() && b->isVisible(), 5000);
        const QString newSid = session()->aimsid;
        QVERIFY(newSid != oldSid);

        // With a song, waits for the one request to the new session; without, nothing is awaited.
        if (picked)
            QTRY_COMPARE_WITH_TIMEOUT(sentTo(newSid).size(), 1, 5000);
        QTest::qWait(300); // a second request, or one sent without a song, would have come by now
        QCOMPARE(sentTo(newSid).size(), picked ? 1 : 0);
        QCOMPARE(s.statusMessage(newSid), picked ? song : QString());
        QCOMPARE(w->StaticText1->text(), label);
    }
    // One request for the first pick plus one per new session: with 2 endings, 3 in all; without a
    // pick, none.
    QCOMPARE(requestsTo(s, kStatusPath).size(), picked ? ends + 1 : 0);
}

VEXA_TEST_MAIN(MediaTest)
#include "media_test.moc"
