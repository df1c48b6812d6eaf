#pragma once

#include <QObject>
#include <QTimer>

namespace vexa {

// A timer with three modes: 0 off, 1 single shot, 2 repeating. Setting the mode
// to 1 or 2 starts a countdown of the period; a single shot that has fired reads
// as not enabled.
class Timer : public QObject {
    Q_OBJECT
public:
    enum Mode { Off = 0, Single = 1, Multiple = 2 };

    explicit Timer(QObject *parent, int mode = Off, int periodMs = 1000);

    int mode() const { return m_mode; }
    void setMode(int mode);
    int period() const { return m_timer.interval(); }
    void setPeriod(int ms);
    bool enabled() const { return m_timer.isActive(); }
    // Enabling starts a fresh countdown in the current mode; a timer that is off stays off.
    void setEnabled(bool on);

signals:
    void action();

private:
    void start();

    QTimer m_timer;
    int m_mode = Off;
};

} // namespace vexa
