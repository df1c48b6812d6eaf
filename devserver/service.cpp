/*
 * Simulates, in memory, a chat and instant-message service that answers in XML or JSON envelopes.
 * handle maps a path to one handler under a single mutex; the other public methods take the same
 * lock, and the private helpers run under it without locking. A login stores a random token for an
 * account, startSession trades that token for a session keyed by aimsid, and later handlers find
 * their session by the aimsid parameter. Events pass through queueTo: they are held in early until
 * the first fetchEvents, then numbered in queue, where each fetch returns those past the client's
 * seqNum. Removing a session takes it out of rooms and tells watchers.
 */
#include "service.h"

#include "markup.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <set>
#include <utility>

namespace devserver {

namespace {

const std::string kDeveloperKey = "Rq5VbX8mTw3HcL2z";
const std::string kXmlType = "text/xml; charset=utf-8";
const std::string kJsonType = "application/json";
const std::string kSchemaNs = "http://www.w3.org/2001/XMLSchema-instance";

// The code and text go into the reply body; the HTTP status stays 200 whatever the code.
struct Status {
    int code;
    const char *text;
};
const Status kOk{200, "OK"};
const Status kBadKey{400, "Invalid developer key"};
const Status kNoToken{401, "Authentication required"};
const Status kBadCredentials{330, "Incorrect credentials"};
const Status kMissingParameter{460, "Missing required parameter"};
const Status kNoSession{461, "Invalid or expired session"};
const Status kNotInRoom{462, "Not a member of the chat"};

// Gives JSON only for f=json exactly; any other or missing f gives XML.
bool wantsJson(const Query &query)
{
    return query.value("f") == "json";
}

// withNamespace declares the d3p1 prefix that typed() elements use; only fetchEvents sets it,
// since its events carry d3p1:type.
Reply xmlReply(const Status &status, const std::string &data = {}, bool withNamespace = false)
{
    std::string body = withNamespace ? "<response xmlns:d3p1=\"" + kSchemaNs + "\">" : "<response>";
    body += element("statusCode", std::to_string(status.code));
    body += element("statusText", status.text);
    body += data;
    body += "</response>";
    return {200, kXmlType, std::move(body)};
}

Reply jsonReply(const Status &status)
{
    // The data object is always empty.
    std::string body = "{\"response\":{\"statusCode\":" + std::to_string(status.code) +
                       ",\"statusText\":" + jsonString(status.text) + ",\"data\":{}}}";
    return {200, kJsonType, std::move(body)};
}

// The protocol's short replies: a status and nothing more of interest.
Reply statusReply(const Query &query, const Status &status)
{
    return wantsJson(query) ? jsonReply(status) : xmlReply(status);
}

// <name d3p1:type="type">children</name>
std::string typed(std::string_view name, std::string_view type, std::string_view children)
{
    std::string out = "<";
    out.append(name).append(" d3p1:type=\"").append(xmlEscape(type)).append("\">");
    out.append(children).append("</").append(name).append(">");
    return out;
}

std::string eventElement(std::string_view type, std::string_view shortType, const std::string &data)
{
    return typed("events", type, element("type", shortType) + wrap("eventData", data));
}

std::string chatEvent(const std::string &chatsid, std::string_view kind, std::string_view dataType,
                      const std::string &chatData)
{
    return eventElement("ChatEvent", "chat",
                        element("chatsid", chatsid) + element("kind", kind) + typed("chatData", dataType, chatData));
}

// Members present or entering are whole user records, the name second.
std::string memberEntry(std::string_view name)
{
    // The same name fills both aimId and displayId.
    return wrap("user", element("userType", "aim") + element("aimId", name) + element("displayId", name));
}

std::string userLeftEvent(const std::string &chatsid, std::string_view name)
{
    // A departure carries only the name, not a whole user record.
    return chatEvent(chatsid, "userLeft", "UserLeftChatEventData", element("user", name));
}

std::string userFields(std::string_view name, std::string_view state)
{
    return element("userType", "aim") + element("aimId", name) + element("displayId", name) + element("state", state);
}

std::string typingEvent(std::string_view sender, std::string_view status)
{
    return eventElement("TypingEvent", "typing",
                        element("userType", "aim") + element("aimId", sender) + element("typingStatus", status));
}

std::string unixTime()
{
    return std::to_string(static_cast<long long>(std::time(nullptr)));
}

} // namespace

// random_ is seeded once from std::random_device; tokens, session ids, secrets, message ids and
// chat ids all come from it.
Service::Service(std::string baseUrl, std::chrono::milliseconds sessionTimeout)
    : baseUrl_(std::move(baseUrl)), sessionTimeout_(sessionTimeout), random_(std::random_device{}())
{
    // Each account holds a name, a password and ordered groups of buddy names; a list may name its
    // own account, and a group may be empty.
    accounts_ = {
        {"AliceVexa",
         "wonderland",
         {{"Friends", {"BobVexa", "CarolVexa"}}, {"Work", {"DaveVexa", "AliceVexa"}}, {"Family", {}}}},
        {"BobVexa", "builder", {{"Buddies", {"AliceVexa", "CarolVexa"}}, {"Co-Workers", {"DaveVexa"}}}},
        {"CarolVexa", "p&ss word#1+%", {{"Friends", {"AliceVexa", "BobVexa"}}}},
        {"DaveVexa", "dave", {{"Work", {"AliceVexa"}}}},
    };
    // Ids and names a client must encode: "&" and blanks, "+", a non-ASCII letter.
    categories_ = {{"general", "General"}, {"hobbies & fun", "Hobbies & Fun"}, {"tech", "Technology"}};
    // Rooms start with no chatsid and no members; joinChat makes the chatsid on the first join.
    rooms_ = {
        {"Lobby", "lobby", "general", {}, {}},
        {"Caf\u00e9 Talk", "cafe-talk", "general", {}, {}},
        {"Board Games", "board-games", "hobbies & fun", {}, {}},
        {"Knitting Circle", "knitting", "hobbies & fun", {}, {}},
        {"Linux", "linux", "tech", {}, {}},
        {"C++ Corner", "cpp-corner", "tech", {}, {}},
    };
}

// Gives nullopt for an unknown path, leaving that reply to the caller. The lock covers the whole
// handler, so no two handlers run at once.
std::optional<Reply> Service::handle(const std::string &path, const Query &query)
{
    std::lock_guard lock(mutex_);
    if (path == "/auth/clientLogin")
        return clientLogin(query);
    if (path == "/aim/startSession")
        return startSession(query);
    if (path == "/aim/fetchEvents")
        return fetchEvents(query);
    if (path == "/im/sendIM")
        return sendIM(query);
    if (path == "/im/setTyping")
        return setTyping(query);
    if (path == "/buddylist/addBuddy")
        return addBuddy(query);
    if (path == "/aim/endSession")
        return endSession(query);
    if (path == "/chat/listCategories")
        return listCategories(query);
    if (path == "/chat/listRooms")
        return listRooms(query);
    if (path == "/chat/createAndJoinChat")
        return joinChat(query);
    if (path == "/chat/sendMessage")
        return sendChatMessage(query);
    if (path == "/presence/setStatus")
        return setStatus(query);
    return std::nullopt;
}

// Gives false when no session has that id. Otherwise the XML goes through queueTo like any event,
// so it lands in early before the first fetch.
bool Service::queueRaw(const std::string &aimsid, std::string eventsXml)
{
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(aimsid);
    if (it == sessions_.end())
        return false;
    queueTo(it->second, std::move(eventsXml));
    return true;
}

std::optional<std::string> Service::statusMessage(const std::string &aimsid)
{
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(aimsid);
    return it == sessions_.end() ? std::nullopt : it->second.status;
}

// Removes from the room every session of that user, in any case, then tells the members left, even
// if the user was not there. Gives false only when no room has that name.
bool Service::userLeft(std::string_view roomName, const std::string &user)
{
    std::lock_guard lock(mutex_);
    Room *room = findRoom(roomName);
    if (!room)
        return false;
    std::erase_if(room->members, [&](const std::string &aimsid) {
        const auto it = sessions_.find(aimsid);
        return it != sessions_.end() && equalsNoCase(it->second.account->name, user);
    });
    queueToRoom(*room, userLeftEvent(room->chatsid, user));
    return true;
}

bool Service::forget(const std::string &aimsid)
{
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(aimsid);
    if (it == sessions_.end())
        return false;
    removeSession(it);
    return true;
}

// next is taken before removeSession invalidates it; a session idle for exactly sessionTimeout_ is
// removed too.
void Service::endIdleSessions(Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        auto next = std::next(it);
        if (now - it->second.lastSeen >= sessionTimeout_)
            removeSession(it);
        it = next;
    }
}

// The developer key is checked first, then the account name, in any case, and the password,
// exactly.
Reply Service::clientLogin(const Query &query)
{
    if (query.value("devId") != kDeveloperKey)
        return xmlReply(kBadKey);
    Account *account = findAccount(query.value("s"));
    if (!account || query.value("pwd") != account->password)
        return xmlReply(kBadCredentials);

    const std::string token = randomHex(48);
    // The token maps straight to the account, and any number of startSession calls may use it.
    tokens_[token] = account;
    const std::string data =
        wrap("data", element("loginId", toLower(account->name)) + element("screenName", account->name) +
                         element("sessionSecret", randomHex(16)) +
                         wrap("token", element("expiresIn", "86400") + element("a", token)) +
                         element("hostTime", unixTime()));
    return xmlReply(kOk, data);
}

Reply Service::startSession(const Query &query)
{
    if (query.value("k") != kDeveloperKey)
        return xmlReply(kBadKey);
    const auto token = tokens_.find(query.value("a"));
    if (token == tokens_.end())
        return xmlReply(kNoToken);

    // wasOnline is read before the new session exists, so watchers hear only when an account's
    // first session starts.
    Account &account = *token->second;
    const bool wasOnline = isOnline(account);
    // The colon makes the client prove it encodes the id it sends back.
    const std::string aimsid = randomHex(24) + ":" + toLower(account.name);
    Session &session = sessions_[aimsid];
    session.aimsid = aimsid;
    session.account = &account;
    session.lastSeen = Clock::now();
    // Messages kept for an offline name move into early, so the first fetch gives them after the
    // buddy list and presence.
    const auto held = undelivered_.find(toLower(account.name));
    if (held != undelivered_.end()) {
        session.early = std::move(held->second);
        undelivered_.erase(held);
    }
    if (!wasOnline)
        notifyWatchers(account);

    // The first fetch address carries seqNum 0, which acknowledges nothing.
    const std::string data =
        wrap("data", element("fetchBaseURL", eventAddress(session, 0)) + element("aimsid", aimsid) +
                         wrap("myInfo", element("state", "online") + element("aimId", account.name) +
                                            element("displayId", account.name) + element("userType", "aim")) +
                         element("ts", unixTime()));
    return xmlReply(kOk, data);
}

Reply Service::fetchEvents(const Query &query)
{
    Session *session = findSession(query);
    if (!session)
        return xmlReply(kNoSession);
    // A missing or non-numeric seqNum reads as 0, so nothing is dropped.
    const uint64_t seqNum = std::strtoull(query.value("seqNum").c_str(), nullptr, 10);
    session->lastSeen = Clock::now();
    if (!session->fetched)
        firstFetch(*session);

    // What the client has seen it acknowledges by asking past it.
    while (!session->queue.empty() && session->queue.front().seq <= seqNum)
        session->queue.pop_front();
    std::string events;
    for (const Event &event : session->queue)
        events += event.xml;
    // handedOut is the highest seq ever returned and never goes down, even when the queue is later
    // emptied.
    if (!session->queue.empty())
        session->handedOut = std::max(session->handedOut, session->queue.back().seq);

    const std::string data = wrap(
        "data", element("timeToNextFetch", "500") +
                    element("fetchBaseURL", eventAddress(*session, std::max(session->handedOut, seqNum))) + events);
    return xmlReply(kOk, data, true);
}

Reply Service::sendIM(const Query &query)
{
    if (query.value("k") != kDeveloperKey)
        return xmlReply(kBadKey);
    Session *session = findSession(query);
    if (!session)
        return xmlReply(kNoSession);
    const std::string to = query.value("t");
    if (to.empty())
        return xmlReply(kMissingParameter);

    const std::string &sender = session->account->name;
    // A message parameter, even an empty one, makes an IM; otherwise typingStatus makes a typing
    // event; neither is a missing parameter.
    if (const std::string *message = query.find("message")) {
        const std::string data = wrap("source", userFields(sender, "online")) + element("message", *message) +
                                 element("timestamp", unixTime()) + element("autoresponse", "false");
        // IMs for a name with no session are kept in undelivered_; typing events are dropped.
        queueToAccount(to, eventElement("IMEvent", "im", data), true);
    } else if (const std::string *typing = query.find("typingStatus")) {
        queueToAccount(to, typingEvent(sender, *typing), false);
    } else {
        return xmlReply(kMissingParameter);
    }
    // The reply says "delivered" whether or not any session received the event.
    return xmlReply(kOk, wrap("data", element("msgId", randomHex(16)) + element("state", "delivered")));
}

Reply Service::setTyping(const Query &query)
{
    // The key may be left out here, but a key that is sent must match, and every reply follows
    // f=json.
    if (query.has("k") && query.value("k") != kDeveloperKey)
        return statusReply(query, kBadKey);
    Session *session = findSession(query);
    if (!session)
        return statusReply(query, kNoSession);
    const std::string to = query.value("t");
    const std::string status = query.value("typingStatus");
    if (to.empty() || status.empty())
        return statusReply(query, kMissingParameter);
    queueToAccount(to, typingEvent(session->account->name, status), false);
    return statusReply(query, kOk);
}

Reply Service::addBuddy(const Query &query)
{
    if (query.value("k") != kDeveloperKey)
        return xmlReply(kBadKey);
    Session *session = findSession(query);
    if (!session)
        return xmlReply(kNoSession);
    // canonicalName stores a known account in its own spelling and an unknown name as sent.
    const std::string buddy = canonicalName(query.value("buddy"));
    const std::string groupName = query.value("group");
    if (buddy.empty() || groupName.empty())
        return xmlReply(kMissingParameter);

    Account &account = *session->account;
    // The group is matched in any case; a new one is appended with the name as sent.
    auto group = std::find_if(account.groups.begin(), account.groups.end(),
                              [&](const Group &g) { return equalsNoCase(g.name, groupName); });
    if (group == account.groups.end())
        group = account.groups.insert(account.groups.end(), Group{groupName, {}});
    if (std::none_of(group->buddies.begin(), group->buddies.end(),
                     [&](const std::string &b) { return equalsNoCase(b, buddy); }))
        group->buddies.push_back(buddy);

    const Account *added = findAccount(buddy);
    const bool online = added && isOnline(*added);
    // Each fetched session of the same account gets the new list, then the buddy's presence when
    // that buddy is online.
    for (auto &[id, other] : sessions_) {
        // A session not yet fetched gets the new list with its first fetch.
        if (other.account != &account || !other.fetched)
            continue;
        queueTo(other, buddyListEvent(account));
        if (online)
            queueTo(other, presenceEvent(added->name, true));
    }
    return xmlReply(kOk);
}

Reply Service::endSession(const Query &query)
{
    // Needs no developer key; an unknown aimsid gets the no-session status.
    const auto it = sessions_.find(query.value("aimsid"));
    if (it == sessions_.end())
        return statusReply(query, kNoSession);
    removeSession(it);
    return statusReply(query, kOk);
}

Reply Service::setStatus(const Query &query)
{
    if (query.value("k") != kDeveloperKey)
        return xmlReply(kBadKey);
    Session *session = findSession(query);
    if (!session)
        return xmlReply(kNoSession);
    const std::string *message = query.find("statusMsg");
    if (!message)
        return xmlReply(kMissingParameter);
    // An empty message replaces the one before like any other.
    session->status = *message;
    return xmlReply(kOk);
}

Reply Service::listCategories(const Query &)
{
    std::string entries;
    for (const Category &category : categories_)
        entries += wrap("category", element("name", category.name) + element("id", category.id));
    return xmlReply(kOk, wrap("data", wrap("categories", entries)));
}

Reply Service::listRooms(const Query &query)
{
    // categoryId must be present, even if empty, and is compared exactly.
    const std::string *categoryId = query.find("categoryId");
    if (!categoryId)
        return xmlReply(kMissingParameter);
    // An unknown category, as a client sending its id half-encoded would
    // name, has no rooms.
    std::string entries;
    for (const Room &room : rooms_) {
        if (room.categoryId == *categoryId)
            entries += wrap("room", element("name", room.name) + element("id", room.id));
    }
    return xmlReply(kOk, wrap("data", wrap("rooms", entries)));
}

Reply Service::joinChat(const Query &query)
{
    Session *session = findSession(query);
    if (!session)
        return xmlReply(kNoSession);
    const std::string name = query.value("roomName");
    if (name.empty())
        return xmlReply(kMissingParameter);

    // Rooms are matched in any case. An unknown name creates a room with id "room-N", N being the
    // new count (7 after the six built in), and no category.
    Room *room = findRoom(name);
    if (!room)
        room = &rooms_.emplace_back(Room{name, "room-" + std::to_string(rooms_.size() + 1), {}, {}, {}});
    // The "+" catches a client that sends the id back unencoded.
    if (room->chatsid.empty())
        room->chatsid = "chat+" + randomHex(16);

    const Account &account = *session->account;
    const bool alreadyThere = inRoom(*room, account);
    // Each session is listed once per room, whatever the rejoins.
    if (std::find(room->members.begin(), room->members.end(), session->aimsid) == room->members.end())
        room->members.push_back(session->aimsid);

    std::string present;
    // Seeding the set with the joiner's own name leaves the joiner out, and lists every other
    // account once however many sessions it has.
    std::set<std::string> listed{toLower(account.name)};
    for (const std::string &aimsid : room->members) {
        // at() relies on removeSession taking each ended session out of every room.
        const std::string &member = sessions_.at(aimsid).account->name;
        if (listed.insert(toLower(member)).second)
            present += memberEntry(member);
    }
    // The joiner gets the member list on every join, rejoins included.
    queueTo(*session, chatEvent(room->chatsid, "userInRoom", "UserInRoomChatEventData", present));
    // Only when the account had no session in the room do the other members hear that it entered.
    if (!alreadyThere)
        queueToRoom(*room,
                    chatEvent(room->chatsid, "userEntered", "UserEnteredChatEventData", memberEntry(account.name)),
                    session);
    return xmlReply(kOk, wrap("data", element("chatsid", room->chatsid) + element("name", room->name) +
                                          element("roomId", room->id)));
}

Reply Service::sendChatMessage(const Query &query)
{
    Session *session = findSession(query);
    if (!session)
        return xmlReply(kNoSession);
    const std::string chatsid = query.value("chatsid");
    const std::string *message = query.find("message");
    if (chatsid.empty() || !message)
        return xmlReply(kMissingParameter);
    // The chatsid must match exactly; the room name is not accepted here.
    const auto room = std::find_if(rooms_.begin(), rooms_.end(), [&](const Room &r) { return r.chatsid == chatsid; });
    if (room == rooms_.end() ||
        std::find(room->members.begin(), room->members.end(), session->aimsid) == room->members.end())
        return xmlReply(kNotInRoom);
    // The sender has its own echo.
    queueToRoom(*room,
                chatEvent(chatsid, "message", "MessageChatEventData",
                          element("message", *message) + element("sender", session->account->name) +
                              element("timestamp", unixTime())),
                session);
    return xmlReply(kOk, wrap("data", element("msgId", randomHex(16))));
}

Service::Room *Service::findRoom(std::string_view name)
{
    for (Room &room : rooms_) {
        if (equalsNoCase(room.name, name))
            return &room;
    }
    return nullptr;
}

bool Service::inRoom(const Room &room, const Account &account) const
{
    return std::any_of(room.members.begin(), room.members.end(), [&](const std::string &aimsid) {
        const auto it = sessions_.find(aimsid);
        return it != sessions_.end() && it->second.account == &account;
    });
}

void Service::queueToRoom(const Room &room, const std::string &xml, const Session *except)
{
    for (const std::string &aimsid : room.members) {
        const auto it = sessions_.find(aimsid);
        if (it != sessions_.end() && &it->second != except)
            queueTo(it->second, xml);
    }
}

const Service::Account *Service::findAccount(std::string_view name) const
{
    for (const Account &account : accounts_) {
        if (equalsNoCase(account.name, name))
            return &account;
    }
    return nullptr;
}

Service::Account *Service::findAccount(std::string_view name)
{
    return const_cast<Account *>(std::as_const(*this).findAccount(name));
}

Service::Session *Service::findSession(const Query &query)
{
    const auto it = sessions_.find(query.value("aimsid"));
    return it == sessions_.end() ? nullptr : &it->second;
}

// An account is online while it has at least one session.
bool Service::isOnline(const Account &account) const
{
    return std::any_of(sessions_.begin(), sessions_.end(),
                       [&](const auto &entry) { return entry.second.account == &account; });
}

bool Service::lists(const Account &account, std::string_view name) const
{
    for (const Group &group : account.groups) {
        for (const std::string &buddy : group.buddies) {
            if (equalsNoCase(buddy, name))
                return true;
        }
    }
    return false;
}

std::string Service::canonicalName(std::string_view name)
{
    const Account *account = findAccount(name);
    return account ? account->name : std::string(name);
}

// Each character is one of 16 hex digits, picked by random_() % 16.
std::string Service::randomHex(size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out(length, '0');
    for (char &c : out)
        c = digits[random_() % 16];
    return out;
}

std::string Service::eventAddress(const Session &session, uint64_t seqNum) const
{
    // The id is pasted raw: the client takes this address as it is.
    return baseUrl_ + "/aim/fetchEvents?aimsid=" + session.aimsid + "&seqNum=" + std::to_string(seqNum);
}

// Before the first fetch, events go unnumbered into early; after it, each gets the next seq.
void Service::queueTo(Session &session, std::string xml)
{
    if (!session.fetched)
        session.early.push_back(std::move(xml));
    else
        session.queue.push_back({++session.lastSeq, std::move(xml)});
}

// An unknown name reaches no session, but with keepIfAbsent it is still kept under its lowercased
// form.
void Service::queueToAccount(std::string_view name, const std::string &xml, bool keepIfAbsent)
{
    const Account *account = findAccount(name);
    bool delivered = false;
    for (auto &[id, session] : sessions_) {
        if (account && session.account == account) {
            queueTo(session, xml);
            delivered = true;
        }
    }
    if (!delivered && keepIfAbsent)
        undelivered_[toLower(name)].push_back(xml);
}

// Sends the account's presence as of now to every fetched session whose account lists that name;
// unfetched sessions get it in their first fetch.
void Service::notifyWatchers(const Account &account)
{
    const std::string xml = presenceEvent(account.name, isOnline(account));
    for (auto &[id, session] : sessions_) {
        // A session not yet fetched sees the state of now in its first fetch.
        if (session.fetched && lists(*session.account, account.name))
            queueTo(session, xml);
    }
}

// The first fetch queues, in order, the buddy list, then one presence for each online buddy, then
// the events held in early.
void Service::firstFetch(Session &session)
{
    session.fetched = true;
    std::vector<std::string> early = std::move(session.early);
    // A moved-from vector is valid but unspecified, so it is cleared before early is used again.
    session.early.clear();
    const Account &account = *session.account;
    queueTo(session, buddyListEvent(account));
    std::set<std::string> seen;
    for (const Group &group : account.groups) {
        for (const std::string &buddy : group.buddies) {
            const Account *other = findAccount(buddy);
            // seen keeps a buddy listed in several groups to one presence event.
            if (other && isOnline(*other) && seen.insert(toLower(buddy)).second)
                queueTo(session, presenceEvent(other->name, true));
        }
    }
    for (std::string &xml : early)
        queueTo(session, std::move(xml));
}

void Service::removeSession(std::map<std::string, Session>::iterator it)
{
    // The account and aimsid are taken before erase destroys the entry that holds them.
    const Account &account = *it->second.account;
    // A session that ends leaves its rooms.
    const std::string aimsid = it->first;
    sessions_.erase(it);
    for (Room &room : rooms_) {
        // Members hear a departure only when no other session of that account stays in the room.
        if (std::erase(room.members, aimsid) > 0 && !inRoom(room, account))
            queueToRoom(room, userLeftEvent(room.chatsid, account.name));
    }
    // Watchers hear that the account went offline only with its last session.
    if (!isOnline(account))
        notifyWatchers(account);
}

std::string Service::buddyListEvent(const Account &account) const
{
    std::string groups;
    int index = 0;
    // groupId and sortOrder are the group's position counted from 1.
    for (const Group &group : account.groups) {
        std::string buddies;
        for (const std::string &buddy : group.buddies) {
            const Account *other = findAccount(buddy);
            const bool online = other && isOnline(*other);
            buddies += wrap("buddy", element("state", online ? "online" : "offline") + element("aimId", buddy) +
                                         element("displayId", buddy) + element("userType", "aim"));
        }
        ++index;
        groups +=
            wrap("group", element("name", group.name) + element("groupId", std::to_string(index)) +
                              element("collapsed", "false") + element("recent", "false") + element("smart", "false") +
                              element("sortOrder", std::to_string(index)) + wrap("buddies", buddies));
    }
    return eventElement("BuddyListEvent", "buddylist", groups);
}

std::string Service::presenceEvent(std::string_view name, bool online) const
{
    // onlineTime is always "0".
    return eventElement("PresenceEvent", "presence",
                        userFields(name, online ? "online" : "offline") + element("onlineTime", "0"));
}

} // namespace devserver
