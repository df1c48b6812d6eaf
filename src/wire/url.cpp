/*
 * Percent-encodes and decodes strings over their UTF-8 bytes. encodeurl escapes every byte except
 * ASCII letters and digits; decodeurl reverses that and also reads "+" as a blank.
 */
#include "wire/url.h"

#include "platform/text.h"

#include <QByteArray>

namespace vexa {

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

bool isAsciiAlnum(uchar b)
{
    return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

} // namespace

QString encodeurl(const QString &s)
{
    const QByteArray bytes = s.toUtf8();
    QString out;
    // At most three characters are written per byte.
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        const auto b = static_cast<uchar>(ch);
        if (isAsciiAlnum(b)) {
            out.append(QLatin1Char(ch));
        } else {
            out.append(u'%');
            // The high nibble comes first. "é" is UTF-8 C3 A9 and becomes "%C3%A9"; a blank, 0x20,
            // becomes "%20".
            out.append(QLatin1Char(kUpperHex[b >> 4]));
            out.append(QLatin1Char(kUpperHex[b & 0xF]));
        }
    }
    return out;
}

QString decodeurl(const QString &s)
{
    const QByteArray in = s.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char ch = in[i];
        if (ch == '+') {
            out.append(' ');
        } else if (ch == '%' && i + 2 < in.size() && hexDigitValue(in[i + 1]) >= 0 && hexDigitValue(in[i + 2]) >= 0) {
            out.append(static_cast<char>(hexDigitValue(in[i + 1]) * 16 + hexDigitValue(in[i + 2])));
            i += 2;
        } else {
            out.append(ch);
        }
    }
    // The bytes are read back as UTF-8. Qt replaces sequences that are not valid UTF-8 rather than
    // failing.
    return QString::fromUtf8(out);
}

} // namespace vexa
