#pragma once

#include <QString>

#include <exception>
#include <utility>

namespace vexa {

// Raised when what a handler reads lacks what it needs (a reply's node missing
// at its position, content that does not parse, a file that cannot be read).
// Handlers never catch it themselves:
// runHandler ends the handler there and keeps what it had already done.
class ReplyError : public std::exception {
public:
    explicit ReplyError(QString what) : m_what(std::move(what)), m_utf8(m_what.toUtf8()) {}
    const char *what() const noexcept override { return m_utf8.constData(); }
    const QString &message() const { return m_what; }

private:
    QString m_what;
    QByteArray m_utf8;
};

namespace detail {
void reportHandlerStop(const char *handler, const char *why) noexcept;
}

// The one place where an error ends an event handler: whatever the handler did
// before the error stays done and the program goes on. Returns false when the
// handler was ended early.
template <class F> bool runHandler(const char *handler, F &&body) noexcept
{
    try {
        std::forward<F>(body)();
        return true;
    } catch (const std::exception &e) { // ReplyError among them
        detail::reportHandlerStop(handler, e.what());
    } catch (...) {
        detail::reportHandlerStop(handler, "unknown error");
    }
    return false;
}

} // namespace vexa
