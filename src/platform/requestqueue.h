#pragma once

#include "platform/httpsocket.h"

#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QUrl>

#include <functional>

namespace vexa {

// Sends requests on a socket of its own one after another, each to its end: a
// request made while another is under way waits for it rather than abandoning
// it, so every request goes out, in the order made.
class RequestQueue : public QObject {
    Q_OBJECT
public:
    explicit RequestQueue(QObject *parent);

    // failed runs if the request gets no reply or an error status (anything
    // outside 2xx), and only while context lives: the one to tell may be gone.
    void send(HttpSocket::Method method, const QUrl &url, QObject *context = nullptr,
              std::function<void()> failed = {});
    // Nothing under way and nothing waiting.
    bool isEmpty() const { return !m_socket->busy() && m_waiting.isEmpty(); }

signals:
    // The last request made has ended.
    void emptied();

private:
    struct Request {
        HttpSocket::Method method;
        QUrl url;
        QPointer<QObject> context;
        std::function<void()> failed;
    };

    void start(Request r);
    void ended(bool ok);

    HttpSocket *m_socket;
    QQueue<Request> m_waiting;
    Request m_current;
};

} // namespace vexa
