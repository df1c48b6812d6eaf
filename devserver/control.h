#pragma once

#include "query.h"

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace devserver {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string target;
    Query query;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

struct Script {
    enum class Mode { Normal, Drop, Close, Hang, Endless, GzipBomb, Late, Compressed, Trickle, Gateway, Unsized };
    static std::optional<Mode> parseMode(std::string_view name);

    int status = 200;
    int delayMs = 0;
    Mode mode = Mode::Normal;
    int count = 1;
    std::string body;
    // When set, only requests whose query carries this key take the script;
    // the others pass it by as if it were not there.
    std::string withKey;

    bool takes(const Query &query) const { return withKey.empty() || query.has(withKey); }
};

// What tests use to watch and steer the service: the log of requests and
// the replies queued to replace the normal ones.
class TestControl {
public:
    void record(RecordedRequest request);
    // A JSON array, one object per request, oldest first.
    std::string requestsJson() const;

    void addScript(const std::string &path, Script script);
    // Takes one use of the oldest script for this path that the request's
    // query matches, if there is one.
    std::optional<Script> takeScript(const std::string &path, const Query &query);

private:
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
    std::map<std::string, std::deque<Script>> scripts_;
};

} // namespace devserver
