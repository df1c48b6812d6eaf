#include "platform/pictures.h"

#include "vexaconfig.h"

#include <QBitmap>
#include <QCoreApplication>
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

QString lookupDirectory()
{
    const QString appDir = QCoreApplication::applicationDirPath();
    for (const QString &dir : {appDir + QStringLiteral("/resources"), appDir + QStringLiteral("/../share/vexa")})
        if (QFileInfo::exists(dir + QStringLiteral("/online.gif")))
            return dir;
    return QStringLiteral(VEXA_BUILD_RESOURCE_DIR);
}

QPixmap picture(Slot slot, const char *fileName)
{
    Store &s = store();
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
    if (s.dir.isEmpty())
        s.dir = lookupDirectory();
    return s.dir;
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
    for (QPixmap &p : s.pic)
        p = QPixmap();
    s.loads = 0;
}

} // namespace vexa
