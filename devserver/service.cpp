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

bool wantsJson(const Query &query)
{
    return query.value("f") == "json";
}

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
    std::string body = "{\"response\":{\"statusCode\":" + std::to_string(status.code) +
                       ",\"statusText\":" + jsonString(status.text) + ",\"data\":{}}}";
    return {200, kJsonType, std::move(body)};
}

// The protocol's short replies: a status and nothing more of interest.
Reply statusReply(const Query &query, const Status &status)
{
    return wantsJson(query) ? jsonReply(status) : xmlReply(status);
}

std::string eventElement(std::string_view type, std::string_view shortType, const std::string &data)
{
    std::string out = "<events d3p1:type=\"";
    out.append(type).append("\">");
    out += element("type", shortType);
    out += wrap("eventData", data);
    out += "</events>";
    return out;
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

Service::Service(std::string baseUrl, std::chrono::milliseconds sessionTimeout)
    : baseUrl_(std::move(baseUrl)), sessionTimeout_(sessionTimeout), random_(std::random_device{}())
{
    accounts_ = {
        {"AliceVexa",
         "wonderland",
         {{"Friends", {"BobVexa", "CarolVexa"}}, {"Work", {"DaveVexa", "AliceVexa"}}, {"Family", {}}}},
        {"BobVexa", "builder", {{"Buddies", {"AliceVexa", "CarolVexa"}}, {"Co-Workers", {"DaveVexa"}}}},
        {"CarolVexa", "p&ss word#1+%", {{"Friends", {"AliceVexa", "BobVexa"}}}},
        {"DaveVexa", "dave", {{"Work", {"AliceVexa"}}}},
    };
}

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
    static const std::set<std::string> later = {"/presence/setStatus", "/chat/listCategories", "/chat/listRooms",
                                                "/chat/createAndJoinChat", "/chat/sendMessage"};
    if (later.count(path))
        return statusReply(query, kOk);
    return std::nullopt;
}

bool Service::queueRaw(const std::string &aimsid, std::string eventsXml)
{
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(aimsid);
    if (it == sessions_.end())
        return false;
    queueTo(it->second, std::move(eventsXml));
    return true;
}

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

Reply Service::clientLogin(const Query &query)
{
    if (query.value("devId") != kDeveloperKey)
        return xmlReply(kBadKey);
    Account *account = findAccount(query.value("s"));
    if (!account || query.value("pwd") != account->password)
        return xmlReply(kBadCredentials);

    const std::string token = randomHex(48);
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

    Account &account = *token->second;
    const bool wasOnline = isOnline(account);
    // The colon makes the client prove it encodes the id it sends back.
    const std::string aimsid = randomHex(24) + ":" + toLower(account.name);
    Session &session = sessions_[aimsid];
    session.aimsid = aimsid;
    session.account = &account;
    session.lastSeen = Clock::now();
    const auto held = undelivered_.find(toLower(account.name));
    if (held != undelivered_.end()) {
        session.early = std::move(held->second);
        undelivered_.erase(held);
    }
    if (!wasOnline)
        notifyWatchers(account);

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
    if (const std::string *message = query.find("message")) {
        const std::string data = wrap("source", userFields(sender, "online")) + element("message", *message) +
                                 element("timestamp", unixTime()) + element("autoresponse", "false");
        queueToAccount(to, eventElement("IMEvent", "im", data), true);
    } else if (const std::string *typing = query.find("typingStatus")) {
        queueToAccount(to, typingEvent(sender, *typing), false);
    } else {
        return xmlReply(kMissingParameter);
    }
    return xmlReply(kOk, wrap("data", element("msgId", randomHex(16)) + element("state", "delivered")));
}

Reply Service::setTyping(const Query &query)
{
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
    const std::string buddy = canonicalName(query.value("buddy"));
    const std::string groupName = query.value("group");
    if (buddy.empty() || groupName.empty())
        return xmlReply(kMissingParameter);

    Account &account = *session->account;
    auto group = std::find_if(account.groups.begin(), account.groups.end(),
                              [&](const Group &g) { return equalsNoCase(g.name, groupName); });
    if (group == account.groups.end())
        group = account.groups.insert(account.groups.end(), Group{groupName, {}});
    if (std::none_of(group->buddies.begin(), group->buddies.end(),
                     [&](const std::string &b) { return equalsNoCase(b, buddy); }))
        group->buddies.push_back(buddy);

    const Account *added = findAccount(buddy);
    const bool online = added && isOnline(*added);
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
    const auto it = sessions_.find(query.value("aimsid"));
    if (it == sessions_.end())
        return statusReply(query, kNoSession);
    removeSession(it);
    return statusReply(query, kOk);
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

void Service::queueTo(Session &session, std::string xml)
{
    if (!session.fetched)
        session.early.push_back(std::move(xml));
    else
        session.queue.push_back({++session.lastSeq, std::move(xml)});
}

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

void Service::notifyWatchers(const Account &account)
{
    const std::string xml = presenceEvent(account.name, isOnline(account));
    for (auto &[id, session] : sessions_) {
        // A session not yet fetched sees the state of now in its first fetch.
        if (session.fetched && lists(*session.account, account.name))
            queueTo(session, xml);
    }
}

void Service::firstFetch(Session &session)
{
    session.fetched = true;
    std::vector<std::string> early = std::move(session.early);
    session.early.clear();
    const Account &account = *session.account;
    queueTo(session, buddyListEvent(account));
    std::set<std::string> seen;
    for (const Group &group : account.groups) {
        for (const std::string &buddy : group.buddies) {
            const Account *other = findAccount(buddy);
            if (other && isOnline(*other) && seen.insert(toLower(buddy)).second)
                queueTo(session, presenceEvent(other->name, true));
        }
    }
    for (std::string &xml : early)
        queueTo(session, std::move(xml));
}

void Service::removeSession(std::map<std::string, Session>::iterator it)
{
    const Account &account = *it->second.account;
    sessions_.erase(it);
    if (!isOnline(account))
        notifyWatchers(account);
}

std::string Service::buddyListEvent(const Account &account) const
{
    std::string groups;
    int index = 0;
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
    return eventElement("PresenceEvent", "presence",
                        userFields(name, online ? "online" : "offline") + element("onlineTime", "0"));
}

} // namespace devserver
