#include "platform/requestqueue.h"

#include <QCoreApplication>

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
    goIfDone();
}

void RequestQueue::outliveOwner()
{
    m_orphaned = true;
    m_socket->setParent(QCoreApplication::instance());
    goIfDone();
}

void RequestQueue::goIfDone()
{
    if (m_orphaned && m_waiting.isEmpty() && !m_socket->busy())
        m_socket->deleteLater();
}

} // namespace vexa
