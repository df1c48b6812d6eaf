/*
 * Reads each presence picture and the logo from the picture directory into one store for the whole
 * process on first request, and hands out the stored copy after that. The directory is worked out
 * once from the program's location unless it was set. reset() clears the stored pictures and the
 * load count but keeps the directory.
 */
#include "platform/pictures.h"

#include "vexaconfig.h"

#include <QBitmap>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace vexa {

namespace {

enum Slot { Away, Idle, Mobile, Offline, Online, Logo, SlotCount };

struct Store {
    QPixmap pic[SlotCount];
    QString dir;
    int loads = 0;
};

Store &store()
{
    static Store s;
    return s;
}

QPixmap picture(Slot slot, const char *fileName)
{
    Store &s = store();
    // A null slot means the file was either not read yet or not found, so a missing file is tried
    // again on every call and is never counted.
    if (!s.pic[slot].isNull())
        return s.pic[slot];
    QPixmap pic(Pictures::directory() + QLatin1Char('/') + QLatin1String(fileName));
    if (pic.isNull())
        return pic;
    ++s.loads;
    // Pictures without an alpha channel show their white as transparent.
    if (!pic.hasAlphaChannel())
        pic.setMask(pic.createMaskFromColor(Qt::white));
    s.pic[slot] = pic;
    return pic;
}

} // namespace

QPixmap Pictures::_x_away()
{
    return picture(Away, "away.gif");
}
QPixmap Pictures::_x_idle()
{
    return picture(Idle, "idle.gif");
}
QPixmap Pictures::_x_mobile()
{
    return picture(Mobile, "mobile.gif");
}
QPixmap Pictures::_x_offline()
{
    return picture(Offline, "offline.gif");
}
QPixmap Pictures::_x_online()
{
    return picture(Online, "online.gif");
}
QPixmap Pictures::_x_vexasmpng3()
{
    return picture(Logo, "vexasmpng2.png");
}

// Matching is case-sensitive: "Online" gets a null picture.
QPixmap Pictures::forState(const QString &state)
{
    if (state == QLatin1String("online"))
        return _x_online();
    if (state == QLatin1String("offline"))
        return _x_offline();
    if (state == QLatin1String("away"))
        return _x_away();
    if (state == QLatin1String("idle"))
        return _x_idle();
    if (state == QLatin1String("mobile"))
        return _x_mobile();
    return {};
}

QString Pictures::directory()
{
    Store &s = store();
    // An empty directory, including one given to setDirectory(), is worked out again here.
    if (s.dir.isEmpty())
        s.dir = directoryFor(QCoreApplication::applicationDirPath());
    return s.dir;
}

QString Pictures::directoryFor(const QString &programDir)
{
    // Next to the program in a build tree, in the data folder once installed.
    for (const QString &dir : {programDir + QStringLiteral("/resources"),
                               QDir::cleanPath(programDir + QStringLiteral("/" VEXA_INSTALLED_PICTURES))})
        if (QFileInfo::exists(dir + QStringLiteral("/online.gif")))
            return dir;
    return QStringLiteral(VEXA_BUILD_RESOURCE_DIR);
}

void Pictures::setDirectory(const QString &dir)
{
    store().dir = dir;
}

int Pictures::loads()
{
    return store().loads;
}

void Pictures::reset()
{
    Store &s = store();
    // The stored directory stays, so pictures are read again from the same place.
    for (QPixmap &p : s.pic)
        p = QPixmap();
    s.loads = 0;
}

} // namespace vexa
