#pragma once

#include <QHashFunctions>
#include <QString>
#include <QVarLengthArray>

#include <algorithm>
#include <cstring>

namespace vexa {

// Screen names, window titles and group names are equal regardless of letter case.
inline bool sameText(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The value of a hexadecimal digit of either case, or -1 for any other
// character (a byte above 0x7F included, whatever the signedness of char).
constexpr int hexDigitValue(char32_t c)
{
    if (c >= U'0' && c <= U'9')
        return int(c - U'0');
    if (c >= U'a' && c <= U'f')
        return int(c - U'a') + 10;
    if (c >= U'A' && c <= U'F')
        return int(c - U'A') + 10;
    return -1;
}

// Folds the ASCII capitals; every other character is left to the full fold.
inline char16_t asciiLower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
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
        p[i] = QChar(asciiLower(p[i].unicode()));
    return folded;
}

// foldKey() of a name made on the stack: every event looks names up, and an
// allocated key per lookup was most of the cost. Non-ASCII names take foldKey().
class FoldedName {
public:
    explicit FoldedName(QStringView s)
    {
        m_buf.resize(s.size());
        for (qsizetype i = 0; i < s.size(); ++i) {
            const char16_t c = s[i].unicode();
            if (c >= 0x80) {
                fullFold(s.toString());
                return;
            }
            m_buf[i] = asciiLower(c);
        }
    }
    // From the UTF-8 text of a reply, skipping the QString of the name as sent.
    explicit FoldedName(const char *utf8)
    {
        const qsizetype n = qsizetype(std::strlen(utf8));
        m_buf.resize(n);
        for (qsizetype i = 0; i < n; ++i) {
            const auto c = static_cast<unsigned char>(utf8[i]);
            if (c >= 0x80) {
                fullFold(QString::fromUtf8(utf8, n));
                return;
            }
            m_buf[i] = asciiLower(c);
        }
    }
    FoldedName(const FoldedName &) = delete;
    FoldedName &operator=(const FoldedName &) = delete;

    QStringView view() const { return m_ascii ? QStringView(m_buf.constData(), m_buf.size()) : m_full; }
    QString toString() const { return view().toString(); }

private:
    void fullFold(const QString &s)
    {
        m_full = foldKey(s);
        m_ascii = false;
    }

    QVarLengthArray<char16_t, 64> m_buf;
    QString m_full;
    bool m_ascii = true;
};

// A hash key that compares and hashes as foldKey() of its text but keeps the
// text as given, so making one never allocates.
struct CaseFreeKey {
    QString text;
};

inline bool operator==(const CaseFreeKey &a, const CaseFreeKey &b)
{
    // Hash lookups compare keys often. A name is mostly looked up as it was
    // stored: equal texts are settled at memory speed, other ASCII pairs here,
    // char by char.
    const QStringView x(a.text), y(b.text);
    if (x.size() == y.size() && (x.isEmpty() || std::memcmp(x.data(), y.data(), size_t(x.size()) * sizeof(QChar)) == 0))
        return true;
    qsizetype i = 0;
    for (const qsizetype n = std::min(x.size(), y.size()); i < n; ++i) {
        const char16_t c = x[i].unicode(), d = y[i].unicode();
        if (c >= 0x80 || d >= 0x80)
            return FoldedName(x).view() == FoldedName(y).view();
        if (asciiLower(c) != asciiLower(d))
            return false;
    }
    if (x.size() == y.size())
        return true;
    // Only a tail that is not ASCII can fold to the other's length.
    for (QChar c : (x.size() > y.size() ? x : y).sliced(i))
        if (c.unicode() >= 0x80)
            return FoldedName(x).view() == FoldedName(y).view();
    return false;
}

inline size_t qHash(const CaseFreeKey &key, size_t seed = 0)
{
    return qHash(FoldedName(key.text).view(), seed);
}

} // namespace vexa
