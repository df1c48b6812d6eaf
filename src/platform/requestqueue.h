#pragma once

#include "platform/httpsocket.h"

#include <QObject>
#include <QQueue>
#include <QUrl>

namespace vexa {

// Sends requests on one socket one after another, each to its end: a request
// made while another is under way waits for it rather than abandoning it, so
// every request goes out, in the order made. Lives as long as its socket.
class RequestQueue : public QObject {
    Q_OBJECT
public:
    explicit RequestQueue(HttpSocket *socket);

    void send(HttpSocket::Method method, const QUrl &url);

    // The socket's owner is going: the socket passes to the application, what
    // is under way and waiting still goes out, in order, and the socket goes
    // once the last exchange has ended.
    void outliveOwner();

private:
    void next();
    void goIfDone();

    struct Request {
        HttpSocket::Method method;
        QUrl url;
    };
    HttpSocket *m_socket;
    QQueue<Request> m_waiting;
    bool m_orphaned = false;
};

} // namespace vexa
