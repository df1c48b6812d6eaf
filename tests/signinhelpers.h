#pragma once

// Shared by the start-up and sign-in tests.

#include "devservice.h"

#include "platform/window.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace signintest {

inline const QString kSignIn = QStringLiteral("/auth/clientLogin");
inline const QString kStartSession = QStringLiteral("/aim/startSession");
inline const QString kFetch = QStringLiteral("/aim/fetchEvents");

// A reply of the service's shape with its success marker around inner.
inline QByteArray response(const QByteArray &inner)
{
    return "<response><statusCode>200</statusCode><statusText>OK</statusText>" + inner + "</response>";
}

// The "data" child of a sign-in reply, the token at its place.
inline QByteArray signInData(const QByteArray &token)
{
    return "<data><loginId>alicevexa</loginId><screenName>AliceVexa</screenName><sessionSecret>5ec</sessionSecret>"
           "<token><expiresIn>86400</expiresIn><a>" +
           token + "</a></token></data>";
}

template <class T> int openWindowCount()
{
    int n = 0;
    for (vexa::Window *w : vexa::Window::openWindows())
        n += qobject_cast<T *>(w) != nullptr;
    return n;
}

} // namespace signintest
