#pragma once

#include "platform/httpsocket.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

namespace vexa {

class RequestQueue;

// The messages on their way, kept apart from the windows that sent them, in
// one line per recipient: messages to one buddy or into one room go out in the
// order sent, each to its end, whatever windows close or open meanwhile. A
// recipient's line goes once it is empty.
class Outbox : public QObject {
    Q_OBJECT
public:
    // The application's outbox, made on first use and owned by the application object.
    static Outbox *instance();

    // Gets url after everything sent to recipient before it; recipient names
    // the line, the same text for every message to the same one. failed runs,
    // while context lives, when the message does not get through (see
    // RequestQueue::send).
    void send(const QString &recipient, const QUrl &url, QObject *context, std::function<void()> failed);

    bool isEmpty() const { return m_lines.isEmpty(); }
    // Abandons what is still on its way, quietly.
    void abandonAll();

signals:
    // The last message on its way has gone or failed.
    void emptied();

private:
    explicit Outbox(QObject *parent);

    QHash<QString, RequestQueue *> m_lines;
};

} // namespace vexa
