/*
 * Wraps a QTimer that emits action each period; setMode and setEnabled restart the countdown
 * through start, which first makes it single-shot or repeating from the mode.
 */
#include "platform/timer.h"

namespace vexa {

Timer::Timer(QObject *parent, int mode, int periodMs) : QObject(parent)
{
    m_timer.setInterval(periodMs);
    connect(&m_timer, &QTimer::timeout, this, &Timer::action);
    setMode(mode);
}

void Timer::setMode(int mode)
{
    m_mode = mode;
    if (mode == Off)
        m_timer.stop();
    else
        start();
}

void Timer::setPeriod(int ms)
{
    m_timer.setInterval(ms);
}

void Timer::setEnabled(bool on)
{
    if (on && m_mode != Off)
        start();
    else
        m_timer.stop();
}

void Timer::start()
{
    m_timer.setSingleShot(m_mode == Single);
    // QTimer::start restarts a running timer, so each call begins a whole period.
    m_timer.start();
}

} // namespace vexa
