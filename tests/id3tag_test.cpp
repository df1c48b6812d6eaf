// The tag reader on files written byte by byte, through a path and through a
// device that cannot seek.

#include "id3helpers.h"

#include "media/id3tag.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace id3test;
using namespace Qt::StringLiterals;

namespace {

const QByteArray kArtist = "Daft Punk";
const QByteArray kTitle = "One More Time";

// Hands out its bytes in order and cannot seek, as a pipe or a socket would.
class SequentialBytes : public QIODevice {
public:
    explicit SequentialBytes(QByteArray bytes) : m_bytes(std::move(bytes)) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = std::min(maxSize, qint64(m_bytes.size()) - m_at);
        if (n > 0)
            memcpy(data, m_bytes.constData() + m_at, size_t(n));
        m_at += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qint64 m_at = 0;
};

// A 16 x 16 cover as an image editor saves it; byte 115 is a zero inside the
// compressed pixels.
const QByteArray kCoverPng = QByteArray::fromHex(
    "89504E470D0A1A0A0000000D494844520000001000000010080200000090916836000000017352474200AECE1CE90000"
    "000467414D410000B18F0BFC6105000000097048597300000B1300000B1301009A9C18000000884944415478DA95CA31"
    "0D02611044E11181801180008A2911808013800004200001848A82505D41C81614848A02392B816EB3D9FB9B4DBEEE3D"
    "ACA816906AC19A6AC1866AC1962AFC6B6159B1A332FF5851064C54F0970DE5077B2AF8D386F28303157CB6A1FCE04805"
    "BFDB507E70A232BF5A51069CA9C22F16961537AA050FAA056FAA053FAAE50FE92119E487F1BC030000000049454E44AE"
    "426082");

// Shows zero characters, so a failing comparison says where they are.
QString visible(QString s)
{
    return s.replace(QChar(0), QStringLiteral("\\0"));
}

} // namespace

class Id3TagTest : public QObject {
    Q_OBJECT

private slots:
    void reads_data();
    void reads();
    void longTextIsCut();
    void unreadableFiles_data();
    void unreadableFiles();

private:
    QTemporaryDir m_dir;
};

void Id3TagTest::reads_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("expected");

    const QByteArray title = frame("TIT2", textData(0, kTitle));
    const QByteArray artist = frame("TPE1", textData(0, kArtist));
    const QByteArray both = artist + title;
    const QByteArray audio = QByteArray::fromHex("FFFB90C4") + QByteArray(413, '\0');
    // The first audio frame as an encoder writes it: silent, carrying the
    // stream's frame count, byte count and seek table.
    QByteArray lameAudio = QByteArray::fromHex("FFFB9064") + QByteArray(17, '\0') + "Info" + bigEndian(0x0F) +
                           bigEndian(10) + bigEndian(4170);
    for (int i = 0; i < 100; ++i)
        lameAudio += char(i * 256 / 100);
    lameAudio += QByteArray(417 - lameAudio.size(), '\0');

    // Frames take 44 bytes; padding fills the tag to 257 bytes (size bytes 0, 0, 2, 1).
    QByteArray v3 = tag(frame("TIT2", textData(0, kTitle + '\0')) + artist, 257 - 45);
    QTest::newRow("both frames") << v3 + audio << "Daft Punk - One More Time";
    QTest::newRow("title only") << tag(title) + audio << " - One More Time";
    QTest::newRow("artist only") << tag(artist) + audio << "Daft Punk - ";
    QTest::newRow("neither frame") << tag(frame("TALB", textData(0, "Discovery"))) << " - ";
    QTest::newRow("tag size 0") << header(0) + both << " - ";
    QTest::newRow("padding ends the walk") << tag(artist + QByteArray(4, '\0') + title) << "Daft Punk - ";
    QTest::newRow("other frame between") << tag(artist +
                                                frame("APIC", "image/png\0\x03\0" + QByteArray(300, 'x') + "TIT2") +
                                                title)
                                         << "Daft Punk - One More Time";
    QTest::newRow("second TIT2 wins") << tag(title + artist + frame("TIT2", textData(0, "Aerodynamic")))
                                      << "Daft Punk - Aerodynamic";
    QTest::newRow("ids in lower case") << tag(frame("tpe1", textData(0, kArtist))) << "Daft Punk - ";

    // A frame reads past the tag end what is there; the walk then stops.
    QByteArray pastTag = tag(frame("TPE1", textData(0, kArtist)));
    pastTag[17] = char(kArtist.size() + 1 + 4);
    QTest::newRow("frame past the tag end") << pastTag + "ABCDTIT2"
                                            << "Daft Punk" + QStringLiteral("ABCD - ");
    QByteArray pastFile = tag(artist + frame("TIT2", textData(0, "Short")));
    pastFile[10 + artist.size() + 7] = char(200);
    QTest::newRow("frame past the file end") << pastFile << "Daft Punk - Short";
    QTest::newRow("audio after the tag holds TIT2")
        << tag(artist) + frame("TIT2", textData(0, "Not a title")) + audio << "Daft Punk - ";
    QTest::newRow("frame header cut short") << tag(artist + "TIT2\0\0") << "Daft Punk - ";
    QTest::newRow("frame header cut by the tag end") << tag(artist + "TIT2\0\0") + lameAudio << "Daft Punk - ";

    QTest::newRow("empty file") << QByteArray() << "";
    QTest::newRow("shorter than 3 bytes") << QByteArray("ID") << "";
    QTest::newRow("shorter than 10 bytes") << QByteArray("ID3\x03\0", 5) << " - ";
    QTest::newRow("not starting with ID3") << "RIFF" + QByteArray(6, '\0') + both << "";
    QTest::newRow("tag not at offset 0") << audio + tag(both) << "";

    // Sizes the file cannot hold: a 1 KiB file claiming 4 GiB.
    const QByteArray huge = QByteArray("PRIV") + bigEndian(0xFFFFFFFF) + QByteArray(2, '\0') + QByteArray(1000, 'p');
    QTest::newRow("4 GiB frame before the texts") << header(0x0FFFFFFF) + huge + both << " - ";
    QByteArray hugeTitle = tag(artist + frame("TIT2", textData(0, "Tail")));
    hugeTitle.replace(10 + artist.size() + 4, 4, bigEndian(0xFFFFFFFF));
    QTest::newRow("4 GiB title") << hugeTitle << "Daft Punk - Tail";
    // 8 MiB plainly, 2 MiB synchsafe: neither lands inside a 1 KiB file.
    QByteArray claimV4 = header(0x0FFFFFFF, 4) + frame("TIT2", textData(0, QByteArray(1000, 'x') + "Tail"), 4);
    claimV4.replace(14, 4, bigEndian(0x007F7F7F));
    QTest::newRow("version 4, 8 MiB title") << claimV4 << " - " + QString(1000, u'x') + "Tail";
    QByteArray claimV4Picture = header(0x0FFFFFFF, 4) + frame("APIC", QByteArray(1000, 'p'), 4) + both;
    claimV4Picture.replace(14, 4, bigEndian(0x7F7F7F7F));
    QTest::newRow("version 4, 2 GiB frame before the texts") << claimV4Picture << " - ";

    // Text encodings, by the encoding byte.
    QTest::newRow("ISO-8859-1") << tag(frame("TIT2", textData(0, "Caf\xE9 del Mar\0")))
                                << QStringLiteral(" - Café del Mar");
    QTest::newRow("UTF-16, little-endian mark")
        << tag(frame("TIT2", textData(1, "\xFF\xFE" + utf16le(QStringLiteral("Señor\0")))))
        << QStringLiteral(" - Señor");
    QTest::newRow("UTF-16, big-endian mark")
        << tag(frame("TIT2", textData(1, "\xFE\xFF" + utf16be(QStringLiteral("Señor")) + QByteArray(2, '\0'))))
        << QStringLiteral(" - Señor");
    QTest::newRow("UTF-16, short terminator")
        << tag(frame("TPE1", textData(1, "\xFF\xFE" + utf16le(QStringLiteral("Björk")) + QByteArray(1, '\0'))))
        << QStringLiteral("Björk - ");
    QTest::newRow("UTF-16BE") << tag(frame("TPE1", textData(2, utf16be(QStringLiteral("Sigur Rós")))))
                              << QStringLiteral("Sigur Rós - ");
    QTest::newRow("UTF-8") << tag(frame("TPE1", textData(3, "Beyonc\xC3\xA9\0\0"))) << QStringLiteral("Beyoncé - ");
    QTest::newRow("unknown encoding reads as UTF-8")
        << tag(frame("TPE1", textData(9, "Mot\xC3\xB6rhead"))) << QStringLiteral("Motörhead - ");

    // Several values in one frame, separated by zero characters; in UTF-16 each
    // value carries its own byte-order mark. A closing zero adds no value.
    const QByteArray le = "\xFF\xFE";
    const QByteArray be = "\xFE\xFF";
    const QString utada = QStringLiteral(u"宇多田ヒカル");
    const QString ringo = QStringLiteral(u"椎名林檎");
    const QString mikis = QStringLiteral(u"Μίκης Θεοδωράκης");
    const QString maria = QStringLiteral(u"Μαρία Φαραντούρη");
    QTest::newRow("values in ISO-8859-1")
        << tag(frame("TPE1", textValues(0, {"Mia", "S\xF8ren", ""}), 4) + frame("TIT2", textData(0, "Nordlys"), 4), 0,
               4)
        << QStringLiteral("Mia/Søren - Nordlys");
    QTest::newRow("values in UTF-8, title and artist")
        << tag(frame("TIT2", textValues(3, {u"二時間だけのバカンス"_s.toUtf8(), "Two Hours of Vacation"}), 4) +
                   frame("TPE1", textValues(3, {utada.toUtf8(), ringo.toUtf8()}), 4),
               0, 4)
        << utada + "/" + ringo + QStringLiteral(u" - 二時間だけのバカンス/Two Hours of Vacation");
    QTest::newRow("values in UTF-16, each with its mark")
        << tag(frame("TPE1", textValues(1, {le + utf16le(u"Mia"_s), le + utf16le(u"Søren"_s), {}}), 4), 0, 4)
        << QStringLiteral("Mia/Søren - ");
    QTest::newRow("values in UTF-16 of either byte order")
        << tag(frame("TPE1", textValues(1, {le + utf16le(utada), be + utf16be(ringo)}), 4), 0, 4)
        << utada + "/" + ringo + " - ";
    QTest::newRow("values in UTF-16, the second without a mark")
        << tag(frame("TPE1", textValues(1, {be + utf16be(u"Mia"_s), utf16be(u"Søren"_s)}), 4), 0, 4)
        << QStringLiteral("Mia/Søren - ");
    QTest::newRow("values in UTF-16, an empty one between")
        << tag(frame("TPE1", textValues(1, {le + utf16le(u"Mia"_s), le, le + utf16le(u"Søren"_s)}), 4), 0, 4)
        << QStringLiteral("Mia/Søren - ");
    QTest::newRow("values in UTF-16BE") << tag(frame("TPE1", textValues(2, {utf16be(mikis), utf16be(maria), {}}), 4), 0,
                                               4)
                                        << mikis + "/" + maria + " - ";
    QTest::newRow("version 3, values in UTF-8")
        << tag(frame("TPE1", textValues(3, {mikis.toUtf8(), maria.toUtf8(), {}}))) << mikis + "/" + maria + " - ";
    QTest::newRow("empty text frame") << tag(artist + frame("TIT2", {})) << "Daft Punk - ";

    // Version 4 writes frame sizes synchsafe; other versions plainly. Several
    // taggers write version 4 plainly all the same (frames of version 3 here):
    // 200 has a size byte with its top bit set, 300 reads 172 synchsafe.
    const QByteArray picture(200, 'p');
    const QByteArray picture300 = QByteArray(150, '\x01') + QByteArray(150, '\xFE');
    const QByteArray titleV4 = frame("TIT2", textData(3, kTitle), 4);
    const QByteArray artistV4 = frame("TPE1", textData(3, kArtist), 4);
    QTest::newRow("version 4, 300-byte frame first")
        << tag(frame("APIC", picture300, 4) + titleV4 + artistV4, 0, 4) << "Daft Punk - One More Time";
    QTest::newRow("version 4 plain, 200-byte frame first")
        << tag(frame("APIC", picture) + both, 0, 4) << "Daft Punk - One More Time";
    QTest::newRow("version 4 plain, 300-byte frame first")
        << tag(frame("APIC", picture300) + both, 16, 4) << "Daft Punk - One More Time";
    const QByteArray longTitle(299, 't');
    QTest::newRow("version 4 plain, long title before padding")
        << tag(frame("TIT2", textData(0, longTitle)) + artist, 16, 4)
        << "Daft Punk - " + QString::fromLatin1(longTitle);
    QTest::newRow("version 4 plain, long title ends the tag")
        << tag(artist + frame("TIT2", textData(0, longTitle)), 0, 4) << "Daft Punk - " + QString::fromLatin1(longTitle);
    // Read plainly, the 300-byte frame would end where the artist begins.
    const QByteArray filler = frame("PRIV", QByteArray(556 - 300 - titleV4.size() - 10, '\x02'), 4);
    QTest::newRow("version 4, both sizes land: synchsafe")
        << tag(frame("APIC", picture300, 4) + titleV4 + filler + artistV4, 0, 4) << "Daft Punk - One More Time";
    // Stray bytes after the picture: its size lands on no frame, and read plainly
    // it runs past the tag end.
    const QByteArray damaged = frame("APIC", picture300, 4) + "\xFF\xFF\xFF\xFF" + QByteArray(6, '\0');
    QTest::newRow("version 4, neither size lands: the walk ends")
        << tag(artistV4 + damaged + titleV4, 0, 4) << "Daft Punk - ";
    // Plain sizes of 256 to 383 bytes read 128 bytes short as synchsafe, and
    // there the bytes of real frames look like padding or a frame id: a zero
    // in UTF-16 text (the ideographic space 64 characters before the end), a
    // zero in a picture, capitals in a text.
    const QString bilingualTitle = QStringLiteral(
        u"Symphony No. 9 in D minor, Op. 125 \u201cChoral\u201d: IV. Presto \u2013 Allegro assai (Live, 2019)"
        u"\u3000交響曲第9番 ニ短調 作品125「合唱付き」 第4楽章 プレスト～アレグロ・アッサイ（2019年サントリーホール "
        u"ライブ録音）");
    const QByteArray utf16Title = frame("TIT2", textData(1, "\xFF\xFE" + utf16le(bilingualTitle)));
    // An empty description, then the text, each with its byte-order mark.
    const QByteArray comment =
        frame("COMM", QByteArray("\1eng\xFF\xFE\0\0\xFF\xFE", 10) +
                          utf16le(QStringLiteral(
                              u"Recorded live at Suntory Hall, Tokyo, in December 2019; remastered from the original "
                              u"multitrack tapes.\u30002019年12月31日、東京・サントリーホールでライブ録音。"
                              u"オリジナル・マルチトラックテープより2024年に新たにリマスター。")));
    const QByteArray notes = frame(
        "TXXX",
        textData(3, QByteArray("NOTES\0", 6) +
                        "Recorded at the Olympia, Paris, on 12 March 1998 and first issued on cassette; this "
                        "edition, from the anniversary box, is the LIVE 2019 REMASTER, mixed again from the "
                        "original multitrack tapes, with the encore restored and the crowd left as it was heard."));
    const QByteArray cover = frame("APIC", textData(0, QByteArray("image/png\0\x03\0", 12) + kCoverPng));
    const QString fullSong = "Daft Punk - " + bilingualTitle;
    QTest::newRow("version 4 plain, UTF-16 comment first") << tag(comment + both, 0, 4) << "Daft Punk - One More Time";
    QTest::newRow("version 4 plain, UTF-16 title first") << tag(utf16Title + artist, 0, 4) << fullSong;
    QTest::newRow("version 4 plain, UTF-16 title ends the tag") << tag(artist + utf16Title, 0, 4) << fullSong;
    QTest::newRow("version 4 plain, UTF-16 title before padding") << tag(artist + utf16Title, 16, 4) << fullSong;
    QTest::newRow("version 4 plain, picture first") << tag(cover + both, 0, 4) << "Daft Punk - One More Time";
    QTest::newRow("version 4 plain, capitals where synchsafe ends")
        << tag(notes + both, 0, 4) << "Daft Punk - One More Time";
    // The tag ends in fewer zeros than a frame header, and the audio follows.
    for (int padding : {1, 5, 9})
        QTest::addRow("version 4 plain, UTF-16 title before a %d-byte padding", padding)
            << tag(artist + utf16Title, padding, 4) + lameAudio << fullSong;
    QTest::newRow("version 3, large frame first")
        << tag(frame("APIC", picture) + frame("TIT2", textData(0, kTitle))) << " - One More Time";
    QTest::newRow("version 2.5, plain sizes")
        << tag(frame("APIC", picture) + frame("TIT2", textData(0, kTitle)), 0, 5) << " - One More Time";
}

void Id3TagTest::reads()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, expected);

    const QString path = m_dir.filePath(QStringLiteral("song.mp3"));
    QVERIFY(writeFile(path, file));
    const std::optional<QString> fromPath = vexa::GetID3V2(path);
    QVERIFY(fromPath);
    QCOMPARE(visible(*fromPath), visible(expected));

    SequentialBytes stream(file);
    QCOMPARE(visible(vexa::GetID3V2(stream)), visible(expected));
}

// A text longer than anyone would show is cut, and the frames after it are still found.
void Id3TagTest::longTextIsCut()
{
    const QByteArray title(200 * 1024, 't');
    QBuffer buffer;
    buffer.setData(tag(frame("TIT2", textData(0, title)) + frame("TPE1", textData(0, kArtist))));
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    const QString song = vexa::GetID3V2(buffer);
    QCOMPARE(song, "Daft Punk - " + QString(vexa::kMaxId3Text - 1, u't'));
}

void Id3TagTest::unreadableFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("gone") << "gone.mp3";
    QTest::newRow("a folder") << "folder.mp3";
    QTest::newRow("a pipe") << "pipe.mp3";
    QTest::newRow("no permission") << "locked.mp3";
}

void Id3TagTest::unreadableFiles()
{
    QFETCH(QString, name);
    const QString path = m_dir.filePath(name);
    if (name == QLatin1String("folder.mp3")) {
        QVERIFY(QDir().mkpath(path));
    } else if (name == QLatin1String("pipe.mp3")) {
        QVERIFY(mkfifo(QFile::encodeName(path).constData(), 0600) == 0 || errno == EEXIST);
    } else if (name == QLatin1String("locked.mp3")) {
        if (geteuid() == 0)
            QSKIP("root reads any file");
        QVERIFY(writeFile(path, tag(frame("TIT2", textData(0, kTitle)))));
        QVERIFY(QFile::setPermissions(path, {}));
    }
    QVERIFY(!vexa::GetID3V2(path));
}

QTEST_GUILESS_MAIN(Id3TagTest)
#include "id3tag_test.moc"
