#pragma once

#include <QString>

namespace vexa {

// Screen names, window titles and group names are equal regardless of letter case.
inline bool sameText(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The key under which a name is indexed for case-free lookups.
inline QString foldKey(const QString &s)
{
    return s.toCaseFolded();
}

} // namespace vexa
