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
    // Names are nearly always ASCII, where folding is just A-Z to a-z; the full
    // Unicode fold costs ten times as much and a key is made for every event.
    qsizetype firstUpper = -1;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c >= 0x80)
            return s.toCaseFolded();
        if (firstUpper < 0 && c >= u'A' && c <= u'Z')
            firstUpper = i;
    }
    if (firstUpper < 0)
        return s;
    QString folded = s;
    QChar *p = folded.data();
    for (qsizetype i = firstUpper; i < folded.size(); ++i)
        if (p[i] >= u'A' && p[i] <= u'Z')
            p[i] = QChar(p[i].unicode() + (u'a' - u'A'));
    return folded;
}

} // namespace vexa
