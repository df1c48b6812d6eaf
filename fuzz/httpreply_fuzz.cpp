#include "platform/httpreply.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using State = vexa::HttpReplyReader::State;

constexpr qint64 kMaxBody = 1024;

struct Outcome {
    State beforeClose;
    State afterClose;
    int status;
    QByteArray body;

    bool operator==(const Outcome &) const = default;
};

// Reads the bytes in pieces of `step`, then closes the connection.
Outcome read(QByteArrayView bytes, qsizetype step)
{
    vexa::HttpReplyReader reader(kMaxBody);
    for (qsizetype i = 0; i < bytes.size(); i += step)
        reader.feed(bytes.sliced(i, std::min(step, bytes.size() - i)));
    const State beforeClose = reader.state();
    const State afterClose = reader.close();
    const bool done = afterClose == State::Done;
    return {beforeClose, afterClose, done ? reader.status() : 0, done ? reader.takeBody() : QByteArray()};
}

} // namespace

// Replies come from the network: any bytes may arrive, cut anywhere. The first
// byte picks the size of the pieces the rest comes in.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype step = data[0] + 1;
    const QByteArrayView bytes(reinterpret_cast<const char *>(data) + 1, qsizetype(size) - 1);
    const Outcome whole = read(bytes, std::max<qsizetype>(bytes.size(), 1));
    // However the bytes are cut, they read the same.
    if (read(bytes, step) != whole || read(bytes, 1) != whole)
        std::abort();
    // Reading stops at a whole reply or a failure, and a close ends it either way.
    if (whole.afterClose == State::Reading ||
        (whole.beforeClose != State::Reading && whole.afterClose != whole.beforeClose))
        std::abort();
    // A final status, and no more body than the bound or than what came.
    if (whole.afterClose == State::Done &&
        (whole.status < 200 || whole.status > 999 || whole.body.size() > kMaxBody || whole.body.size() > bytes.size()))
        std::abort();
    return 0;
}
