// Installing puts the program, its pictures and a desktop entry where a Linux
// desktop finds them, and the installed program finds its pictures from its
// own folder wherever the prefix is.

#include "platform/pictures.h"

#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Installs the build into a temporary prefix with cmake and checks the installed layout from the
// outside.
class InstallTest : public QObject {
    Q_OBJECT

private slots:
    void installedClientFindsItsPictures();
};

void InstallTest::installedClientFindsItsPictures()
{
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    QProcess install;
    // VEXA_BUILD_DIR must be defined at compile time as the build directory whose outputs are
    // installed.
    install.start(QStringLiteral("cmake"), {QStringLiteral("--install"), QStringLiteral(VEXA_BUILD_DIR),
                                            QStringLiteral("--prefix"), prefix.path()});
    // A sixty-second limit: a stuck install fails the test instead of hanging it.
    QVERIFY(install.waitForFinished(60000));
    // On failure the message shows what cmake wrote to standard error.
    QVERIFY2(install.exitCode() == 0, install.readAllStandardError().constData());

    const QString root = prefix.path();
    QVERIFY(QFileInfo(root + QStringLiteral("/bin/vexa")).isExecutable());
    QFile entry(root + QStringLiteral("/share/applications/vexa.desktop"));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    // Keys are matched with their surrounding line ends, so only a whole line such as Exec=vexa
    // counts, not a longer value that starts the same way.
    for (const char *line : {"[Desktop Entry]", "\nType=Application\n", "\nExec=vexa\n", "\nIcon=vexa\n"})
        QVERIFY2(text.contains(line), line);
    QVERIFY(!QPixmap(root + QStringLiteral("/share/icons/hicolor/128x128/apps/vexa.png")).isNull());

    // The pictures folder is derived only from the binary's folder; comparing canonical paths
    // makes differences in .. or symbolic links irrelevant.
    const QString pictures = vexa::Pictures::directoryFor(root + QStringLiteral("/bin"));
    QCOMPARE(QDir(pictures).canonicalPath(), QDir(root + QStringLiteral("/share/vexa")).canonicalPath());
    // Each picture must actually load as a pixmap, not merely exist; a failure names the file.
    for (const char *name : {"away.gif", "idle.gif", "mobile.gif", "offline.gif", "online.gif", "vexasmpng2.png"})
        QVERIFY2(!QPixmap(pictures + u'/' + QLatin1String(name)).isNull(), name);
}

QTEST_MAIN(InstallTest)
#include "install_test.moc"
