#include "platform/requestqueue.h"

namespace vexa {

RequestQueue::RequestQueue(HttpSocket *socket) : QObject(socket), m_socket(socket)
{
    // A failed exchange ends like an answered one: the next request still goes.
    connect(socket, &HttpSocket::pageReceived, this, &RequestQueue::next);
    connect(socket, &HttpSocket::error, this, &RequestQueue::next);
}

void RequestQueue::send(HttpSocket::Method method, const QUrl &url)
{
    if (m_socket->busy() || !m_waiting.isEmpty())
        m_waiting.enqueue({method, url});
    else
        m_socket->send(method, url);
}

void RequestQueue::next()
{
    if (!m_waiting.isEmpty() && !m_socket->busy()) {
        const Request r = m_waiting.dequeue();
        m_socket->send(r.method, r.url);
    }
}

} // namespace vexa
