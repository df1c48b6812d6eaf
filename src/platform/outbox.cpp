#include "platform/outbox.h"

#include "platform/requestqueue.h"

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

void Outbox::send(const QString &recipient, const QUrl &url, QObject *context, std::function<void()> failed)
{
    RequestQueue *&line = m_lines[recipient];
    if (!line) {
        line = new RequestQueue(this);
        connect(line, &RequestQueue::emptied, this, [this, recipient] {
            // Called from the line's own socket: it goes once that has returned.
            m_lines.take(recipient)->deleteLater();
            if (m_lines.isEmpty())
                emit emptied();
        });
    }
    line->send(HttpSocket::Method::Get, url, context, std::move(failed));
}

void Outbox::abandonAll()
{
    qDeleteAll(std::exchange(m_lines, {}));
}

} // namespace vexa
