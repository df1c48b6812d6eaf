#include "wire/url.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Encoded values go into addresses; decoding takes whatever text comes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString encoded = vexa::encodeurl(text);
    for (QChar c : encoded)
        if (!(c.isDigit() || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'%'))
            std::abort();
    if (vexa::decodeurl(encoded) != text)
        std::abort();
    // Decoding never makes a text longer than what came.
    if (vexa::decodeurl(text).toUtf8().size() > text.toUtf8().size())
        std::abort();
    return 0;
}
