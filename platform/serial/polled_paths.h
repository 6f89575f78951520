// Paths watched by looking at them now and then (the ports that BOARD_PORTS names): a path that
// comes to exist has appeared, one that stops existing has gone, and one whose symbolic link
// now leads to another file has gone and appeared again. This is how a board on a
// pseudo-terminal is plugged in and out: a link to its terminal is made, removed or moved.
//
// Plain C++, no timer: the owner calls check() (every second in the runtime).
#pragma once

#include <string>
#include <vector>

namespace kivo::serial {

struct PortChange {
    std::string path;  // as written in the list
    bool present = false;

    bool operator==(const PortChange&) const = default;
};

class PolledPaths {
public:
    explicit PolledPaths(std::vector<std::string> paths);

    // The changes since the last check, in list order; the first check reports every present
    // path as appeared.
    std::vector<PortChange> check();
    const std::vector<std::string>& paths() const { return paths_; }

private:
    std::vector<std::string> paths_;
    std::vector<std::string> targets_;  // the file each path led to; empty: absent
};

// The comma-separated paths of a BOARD_PORTS value, blanks around each removed, empty ones and
// repeats left out.
std::vector<std::string> splitPortList(const std::string& value);

}  // namespace kivo::serial
