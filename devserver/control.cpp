/*
 * Keeps a log of recorded requests and, for each path, a queue of scripted replies, all behind one
 * mutex so handler threads can call these in any order. Each request is recorded before its script
 * is looked up. takeScript hands out one use at a time and erases a script once its count runs
 * out.
 */
#include "control.h"

#include "markup.h"

#include <algorithm>

namespace devserver {

std::optional<Script::Mode> Script::parseMode(std::string_view name)
{
    // Matching is exact and case-sensitive: an empty name means Normal, and any name not in this
    // table gives nullopt, which handleControl answers with 400.
    static const std::pair<std::string_view, Mode> modes[] = {
        {"", Mode::Normal},           {"normal", Mode::Normal},   {"drop", Mode::Drop},
        {"close", Mode::Close},       {"hang", Mode::Hang},       {"endless", Mode::Endless},
        {"gzipbomb", Mode::GzipBomb}, {"late", Mode::Late},       {"compressed", Mode::Compressed},
        {"trickle", Mode::Trickle},   {"gateway", Mode::Gateway}, {"unsized", Mode::Unsized},
    };
    for (const auto &[known, mode] : modes) {
        if (name == known)
            return mode;
    }
    return std::nullopt;
}

void TestControl::record(RecordedRequest request)
{
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
}

namespace {

std::string pairsJson(const std::vector<std::pair<std::string, std::string>> &pairs)
{
    std::string out = "[";
    for (const auto &[key, value] : pairs) {
        // Only "[" has size 1, so a comma precedes every pair but the first. Order and duplicate
        // keys are kept, so a=1 then a=2 gives [["a","1"],["a","2"]].
        if (out.size() > 1)
            out += ',';
        out += '[' + jsonString(key) + ',' + jsonString(value) + ']';
    }
    return out + ']';
}

} // namespace

std::string TestControl::requestsJson() const
{
    std::lock_guard lock(mutex_);
    std::string out = "[";
    for (const RecordedRequest &request : requests_) {
        if (out.size() > 1)
            out += ",\n";
        out += "{\"method\":" + jsonString(request.method) + ",\"path\":" + jsonString(request.path) +
               ",\"target\":" + jsonString(request.target) + ",\"query\":" + pairsJson(request.query.items) +
               ",\"headers\":" + pairsJson(request.headers) + ",\"body\":" + jsonString(request.body) + '}';
    }
    return out + "]\n";
}

void TestControl::addScript(const std::string &path, Script script)
{
    std::lock_guard lock(mutex_);
    scripts_[path].push_back(std::move(script));
}

std::optional<Script> TestControl::takeScript(const std::string &path, const Query &query)
{
    std::lock_guard lock(mutex_);
    const auto it = scripts_.find(path);
    if (it == scripts_.end())
        return std::nullopt;
    std::deque<Script> &queue = it->second;
    const auto match =
        std::find_if(queue.begin(), queue.end(), [&](const Script &script) { return script.takes(query); });
    if (match == queue.end())
        return std::nullopt;
    // The script is copied before its count drops, so the caller sees the count as it stood. A
    // count of 3 leaves 2 queued, and a count of 1 falls to 0 and is erased. Scripts whose withKey
    // the query lacks keep their place.
    Script taken = *match;
    if (--match->count <= 0)
        queue.erase(match);
    return taken;
}

} // namespace devserver
