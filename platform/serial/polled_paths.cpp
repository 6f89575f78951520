/*
 * Remembers the file each path resolved to at the previous check and turns any difference into
 * gone and appeared events. The two vectors run in parallel, so an index means the same path in
 * both. splitPortList builds a path list of the kind PolledPaths takes.
 */
#include "platform/serial/polled_paths.h"

#include <algorithm>
#include <filesystem>

namespace kivo::serial {

namespace {

// The file a path leads to now (symbolic links followed), or "" when there is none.
std::string targetOf(const std::string& path) {
    std::error_code ec;
    std::filesystem::path target = std::filesystem::canonical(path, ec);
    return ec ? std::string() : target.string();
}

}  // namespace

// Sized from paths_, which is declared first and so already holds the moved list.
PolledPaths::PolledPaths(std::vector<std::string> paths)
    : paths_(std::move(paths)), targets_(paths_.size()) {}

std::vector<PortChange> PolledPaths::check() {
    std::vector<PortChange> changes;
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        const std::string now = targetOf(paths_[i]);
        std::string& before = targets_[i];
        if (now == before) continue;
        // A link moved from /dev/pts/3 to /dev/pts/5 passes both tests, so gone is reported before
        // appeared.
        if (!before.empty()) changes.push_back({paths_[i], false});
        if (!now.empty()) changes.push_back({paths_[i], true});
        before = now;
    }
    return changes;
}

std::vector<std::string> splitPortList(const std::string& value) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    // For "a," start reaches 2, the size, and the empty last part is dropped; start 3 then ends
    // the loop.
    while (start <= value.size()) {
        std::size_t comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        std::string part = value.substr(start, comma - start);
        const std::size_t first = part.find_first_not_of(" \t\r");
        const std::size_t last = part.find_last_not_of(" \t\r");
        part = first == std::string::npos ? std::string() : part.substr(first, last - first + 1);
        if (!part.empty() && std::find(paths.begin(), paths.end(), part) == paths.end())
            paths.push_back(part);
        start = comma + 1;
    }
    return paths;
}

}  // namespace kivo::serial
