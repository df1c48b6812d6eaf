/*
 * Keeps one RequestQueue per recipient text. The queue is made on the first send to that recipient
 * and deleted once it drains, and the outbox signals emptied when its last line goes.
 */
#include "platform/outbox.h"

#include <QCoreApplication>
#include <QPointer>

#include <utility>

namespace vexa {

Outbox::Outbox(QObject *parent) : QObject(parent) {}

Outbox *Outbox::instance()
{
    static QPointer<Outbox> outbox;
    if (!outbox)
        outbox = new Outbox(QCoreApplication::instance());
    return outbox;
}

void Outbox::send(const QString &recipient, const QUrl &url, RequestQueue::Ended ended)
{
    RequestQueue *&line = m_lines[recipient];
    if (!line) {
        line = new RequestQueue(this, HttpSocket::Network::Messages);
        connect(line, &RequestQueue::emptied, this, [this, recipient] {
            // Called from the line's own socket: it goes once that has returned.
            m_lines.take(recipient)->deleteLater();
            if (m_lines.isEmpty())
                emit emptied();
        });
    }
    line->send(HttpSocket::Method::Get, url, [this, ended = std::move(ended)](const RequestEnd &end) {
        // m_quiet is read when the request ends, not when it is sent, so keepQuiet() also silences
        // requests already under way.
        if (!m_quiet && ended)
            ended(end);
    });
}

void Outbox::abandonAll()
{
    // Deleting the lines drops their waiting callbacks and emits no emptied. Clearing m_quiet lets
    // later sends report again.
    qDeleteAll(std::exchange(m_lines, {}));
    m_quiet = false;
}

} // namespace vexa
