#include "platform/requestqueue.h"

#include <utility>

namespace vexa {

RequestQueue::RequestQueue(QObject *parent) : QObject(parent), m_socket(new HttpSocket(this))
{
    connect(m_socket, &HttpSocket::pageReceived, this,
            [this](const QByteArray &, int status) { ended(status >= 200 && status < 300); });
    connect(m_socket, &HttpSocket::error, this, [this] { ended(false); });
}

void RequestQueue::send(HttpSocket::Method method, const QUrl &url, QObject *context, std::function<void()> failed)
{
    Request r{method, url, context, std::move(failed)};
    if (isEmpty())
        start(std::move(r));
    else
        m_waiting.enqueue(std::move(r));
}

void RequestQueue::start(Request r)
{
    m_current = std::move(r);
    m_socket->send(m_current.method, m_current.url);
}

void RequestQueue::ended(bool ok)
{
    const Request done = std::exchange(m_current, {});
    // A failed exchange ends like an answered one: the next request still goes.
    if (!m_waiting.isEmpty())
        start(m_waiting.dequeue());
    if (!ok && done.context && done.failed)
        done.failed();
    if (isEmpty())
        emit emptied();
}

} // namespace vexa
