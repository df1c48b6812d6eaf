#pragma once

#include "platform/httpsocket.h"

#include <QByteArray>
#include <QObject>
#include <QQueue>
#include <QUrl>

#include <functional>

namespace vexa {

// How a request ended: with a whole reply, whatever its HTTP status, or
// without one.
struct RequestEnd {
    bool answered = false;
    int status = 0;    // answered: the HTTP status
    QByteArray body;   // answered: the reply's body
    bool sent = false; // not answered: whether the request had left whole
};

// Sends requests on a socket of its own one after another, each to its end: a
// request made while another is under way waits for it rather than abandoning
// it, so every request goes out, in the order made.
class RequestQueue : public QObject {
    Q_OBJECT
public:
    using Ended = std::function<void(const RequestEnd &)>;

    RequestQueue(QObject *parent, HttpSocket::Network network);

    // ended, when given, is told how the request ended. Nothing is told of a
    // request abandoned with the queue.
    void send(HttpSocket::Method method, const QUrl &url, Ended ended = {});
    // Nothing under way and nothing waiting.
    bool isEmpty() const { return !m_socket->busy() && m_waiting.isEmpty(); }

signals:
    // The last request made has ended.
    void emptied();

private:
    struct Request {
        HttpSocket::Method method;
        QUrl url;
        Ended ended;
    };

    void start(Request r);
    void finish(const RequestEnd &end);

    HttpSocket *m_socket;
    QQueue<Request> m_waiting;
    Request m_current;
};

} // namespace vexa
