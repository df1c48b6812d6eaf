#pragma once

#include "platform/requestqueue.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>

namespace vexa {

// The messages on their way, kept apart from the windows that sent them, in
// one line per recipient: messages to one buddy or into one room go out in the
// order sent, each to its end, whatever windows close or open meanwhile. A
// recipient's line goes once it is empty. The lines share connections of their
// own, apart from sign-in, lists and joins.
class Outbox : public QObject {
    Q_OBJECT
public:
    // The application's outbox, made on first use and owned by the application object.
    static Outbox *instance();

    // Gets url after everything sent to recipient before it; recipient names
    // the line, the same text for every message to the same one. ended is told
    // how the request ended, unless the outbox keeps quiet by then.
    void send(const QString &recipient, const QUrl &url, RequestQueue::Ended ended);

    bool isEmpty() const { return m_lines.isEmpty(); }
    // What is on its way still goes, but from now on nobody is told how it
    // ended: the client is quitting, and has no window left to tell it in.
    void keepQuiet() { m_quiet = true; }
    // Abandons what is still on its way, quietly; the outbox is then as new.
    void abandonAll();

signals:
    // The last message on its way has gone or failed.
    void emptied();

private:
    explicit Outbox(QObject *parent);

    QHash<QString, RequestQueue *> m_lines;
    bool m_quiet = false;
};

} // namespace vexa
