#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace benchsupport {

// A field of /proc/self/status in KiB, such as "VmRSS" or "VmHWM"; -1 when the
// file or the field is missing.
inline long statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLong();
    return -1;
}

} // namespace benchsupport
