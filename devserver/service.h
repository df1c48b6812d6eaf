#pragma once

#include "query.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace devserver {

struct Reply {
    int httpStatus = 200;
    std::string contentType;
    std::string body;
};

// Accounts, sessions and event queues of the service, all in memory and all
// guarded by one mutex. Every request of the client protocol goes through
// handle(); the HTTP side only decides how the reply leaves.
class Service {
public:
    using Clock = std::chrono::steady_clock;

    // baseUrl is "scheme://127.0.0.1:port", the root of the event addresses.
    Service(std::string baseUrl, std::chrono::milliseconds sessionTimeout);

    // Empty for a path that is not part of the protocol.
    std::optional<Reply> handle(const std::string &path, const Query &query);

    // Appends one ready-made "events" element to a session's queue.
    bool queueRaw(const std::string &aimsid, std::string eventsXml);

    // The latest status message a session set; nothing when it set none or
    // there is no such session.
    std::optional<std::string> statusMessage(const std::string &aimsid);

    // The user (any name, in any letter case) leaves the room: its sessions
    // drop out and the other members are told. False for an unknown room.
    bool userLeft(std::string_view roomName, const std::string &user);

    // Forgets one session as a restart or the idle time-out would: its next
    // request gets the service's "Invalid or expired session". False for an
    // unknown session.
    bool forget(const std::string &aimsid);

    // Ends the sessions that have not fetched events for the session timeout.
    void endIdleSessions(Clock::time_point now);

private:
    struct Group {
        std::string name;
        std::vector<std::string> buddies;
    };
    struct Account {
        std::string name;
        std::string password;
        std::vector<Group> groups;
    };
    struct Category {
        std::string id;
        std::string name;
    };
    struct Room {
        std::string name;
        std::string id;
        std::string categoryId;
        std::string chatsid;              // one per room, made at its first join
        std::vector<std::string> members; // aimsids, in order of joining
    };
    struct Event {
        uint64_t seq;
        std::string xml;
    };
    struct Session {
        std::string aimsid;
        Account *account = nullptr;
        // Until the first fetch, events wait here so that the buddy list
        // always comes first.
        bool fetched = false;
        std::vector<std::string> early;
        std::deque<Event> queue;
        uint64_t lastSeq = 0;
        uint64_t handedOut = 0;
        std::optional<std::string> status;
        Clock::time_point lastSeen;
    };

    Reply clientLogin(const Query &query);
    Reply startSession(const Query &query);
    Reply fetchEvents(const Query &query);
    Reply sendIM(const Query &query);
    Reply setTyping(const Query &query);
    Reply addBuddy(const Query &query);
    Reply endSession(const Query &query);
    Reply setStatus(const Query &query);
    Reply listCategories(const Query &query);
    Reply listRooms(const Query &query);
    Reply joinChat(const Query &query);
    Reply sendChatMessage(const Query &query);

    Account *findAccount(std::string_view name);
    const Account *findAccount(std::string_view name) const;
    Session *findSession(const Query &query);
    bool isOnline(const Account &account) const;
    bool lists(const Account &account, std::string_view name) const;
    std::string canonicalName(std::string_view name);
    std::string randomHex(size_t length);
    std::string eventAddress(const Session &session, uint64_t seqNum) const;

    void queueTo(Session &session, std::string xml);
    void queueToAccount(std::string_view name, const std::string &xml, bool keepIfAbsent);
    void notifyWatchers(const Account &account);
    void firstFetch(Session &session);
    void removeSession(std::map<std::string, Session>::iterator it);

    Room *findRoom(std::string_view name);
    bool inRoom(const Room &room, const Account &account) const;
    // Queues to every member session of the room but `except`.
    void queueToRoom(const Room &room, const std::string &xml, const Session *except = nullptr);

    std::string buddyListEvent(const Account &account) const;
    std::string presenceEvent(std::string_view name, bool online) const;

    const std::string baseUrl_;
    const std::chrono::milliseconds sessionTimeout_;
    std::mutex mutex_;
    std::vector<Account> accounts_;
    std::vector<Category> categories_;
    // A deque: rooms made by joining must not move the others.
    std::deque<Room> rooms_;
    std::map<std::string, Account *> tokens_;
    std::map<std::string, Session> sessions_;
    // Messages for a name with no session yet, by lower-cased name.
    std::map<std::string, std::vector<std::string>> undelivered_;
    std::mt19937_64 random_;
};

} // namespace devserver
