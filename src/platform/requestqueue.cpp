/*
 * Runs requests one at a time on one socket. send() starts a request at once when the queue is
 * idle and queues it otherwise, and each end of the socket's exchange starts the next request
 * before reporting.
 */
#include "platform/requestqueue.h"

#include <utility>

namespace vexa {

RequestQueue::RequestQueue(QObject *parent, HttpSocket::Network network)
    : QObject(parent), m_socket(new HttpSocket(this, network))
{
    connect(m_socket, &HttpSocket::pageReceived, this, [this](const QByteArray &body, int status) {
        finish({true, status, body, true});
    });
    connect(m_socket, &HttpSocket::error, this, [this] { finish({false, 0, {}, m_socket->requestSent()}); });
}

void RequestQueue::send(HttpSocket::Method method, const QUrl &url, Ended ended)
{
    Request r{method, url, std::move(ended)};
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

void RequestQueue::finish(const RequestEnd &end)
{
    const Request done = std::exchange(m_current, {});
    // A failed exchange ends like an answered one: the next request still goes.
    if (!m_waiting.isEmpty())
        start(m_waiting.dequeue());
    // The next request starts before ended runs, so a request sent from ended queues behind those
    // already waiting. emptied is checked after ended, so such a request also holds it back.
    if (done.ended)
        done.ended(end);
    if (isEmpty())
        emit emptied();
}

} // namespace vexa
