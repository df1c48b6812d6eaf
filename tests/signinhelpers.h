#pragma once

// Shared by the start-up and sign-in tests.

#include "devservice.h"

#include "platform/window.h"

#include <QList>
#include <QString>

namespace signintest {

inline const QString kSignIn = QStringLiteral("/auth/clientLogin");
inline const QString kStartSession = QStringLiteral("/aim/startSession");
inline const QString kFetch = QStringLiteral("/aim/fetchEvents");

// The open window of class T, without creating one as Window::instance would.
template <class T> T *openWindow()
{
    for (vexa::Window *w : vexa::Window::openWindows())
        if (auto *t = qobject_cast<T *>(w))
            return t;
    return nullptr;
}

template <class T> int openWindowCount()
{
    int n = 0;
    for (vexa::Window *w : vexa::Window::openWindows())
        n += qobject_cast<T *>(w) != nullptr;
    return n;
}

} // namespace signintest
