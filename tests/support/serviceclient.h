#pragma once

#include <QList>
#include <QString>

#include <pugixml.hpp>

#include <initializer_list>

class DevService;
struct ServiceAnswer;

// The node reached from `node` by child positions, counting element and text
// children as the client reads replies; empty when a position is missing.
pugi::xml_node xmlChildAt(pugi::xml_node node, std::initializer_list<int> positions);

// One event of an events reply: its d3p1:type and the whole "events" element.
struct ServiceEvent {
    QString type;
    QString xml;
};

// A second account driven by the test over HTTP, next to the client under
// test. Each call is one blocking exchange; failures return false or an
// empty list and leave the reason in errorString().
class ServiceClient {
public:
    explicit ServiceClient(DevService &service);

    // Sign-in and session start.
    bool signIn(const QString &name, const QString &password);
    // One fetch of the current event address; moves on to the next address.
    QList<ServiceEvent> fetchEvents();
    bool sendIM(const QString &to, const QString &html);
    bool setTyping(const QString &to, const QString &status);
    // Joins the room (made if unknown); its chat session id, empty on failure.
    QString joinChat(const QString &roomName);
    bool sendChatMessage(const QString &chatsid, const QString &html);
    bool endSession();

    QString token() const { return m_token; }
    QString aimsid() const { return m_aimsid; }
    QString eventAddress() const { return m_eventAddress; }
    QString screenName() const { return m_screenName; }
    QString errorString() const { return m_error; }

private:
    // The reply's document, or an empty one (and errorString set) when the
    // exchange or the parse failed or the reply has no OK status.
    bool readOk(const ServiceAnswer &answer, pugi::xml_document &document);

    DevService &m_service;
    QString m_token;
    QString m_aimsid;
    QString m_eventAddress;
    QString m_screenName;
    QString m_error;
};
