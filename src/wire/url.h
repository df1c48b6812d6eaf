#pragma once

#include <QString>

namespace vexa {

// Percent-encodes the UTF-8 bytes of s: ASCII letters and digits stay, every
// other byte (the blank too) becomes "%" and two upper-case hex digits.
QString encodeurl(const QString &s);

// The reverse of encodeurl; "+" also reads as a blank. A "%" not followed by two
// hex digits stays as it is.
QString decodeurl(const QString &s);

} // namespace vexa
