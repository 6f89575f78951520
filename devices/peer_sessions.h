// The datagram sessions that watch or feed a device, as the device layer sees them, and the texts
// of the reports the drivers send them. The device datagram protocol implements PeerSession and
// PeerSessionOwner; tests capture the texts.
//
// Threads: send() is called with the device lock held, from the main thread and from the 10 ms
// tick thread, so it must only queue the text and return.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kivo::devices {

class PeerSession {
public:
    virtual ~PeerSession() = default;
    virtual int32_t sessionNumber() const = 0;
    // True for a session that feeds a local device with a remote peer's data; input reports
    // ("ED:", "EA:") are not echoed to it.
    virtual bool feedsLocalDevice() const { return false; }
    virtual void send(std::string_view text) = 0;
};

// Owns the sessions (the global session list). The device layer hands a session back when its
// device goes away, after the session got its "STOPDEVICE " datagram.
class PeerSessionOwner {
public:
    virtual ~PeerSessionOwner() = default;
    virtual void releaseSession(PeerSession& session) = 0;
};

// Report texts. "body" texts start with ":" and hold "a,b;" items.
namespace peer_report {

inline std::string withSession(std::string_view tag, int32_t session, std::string_view body) {
    std::string s(tag);
    s += std::to_string(session);
    s += body;
    return s;
}
// "SD:<session>:<output>,<value>;"
inline std::string setOutput(int32_t session, int output, int value) {
    return withSession("SD:", session,
                       ":" + std::to_string(output) + "," + std::to_string(value) + ";");
}
// "DDP:<session>:<digit>,<code>;"
inline std::string setDigit(int32_t session, int digit, int code) {
    return withSession("DDP:", session,
                       ":" + std::to_string(digit) + "," + std::to_string(code) + ";");
}
// "ED:<session>:<input>,<0|1>;..."
inline std::string inputs(int32_t session, std::string_view body) {
    return withSession("ED:", session, body);
}
// "EA:<session>:<channel>,<value>;..."
inline std::string analogs(int32_t session, std::string_view body) {
    return withSession("EA:", session, body);
}
// "SK:<session>:<code>;..."
inline std::string keys(int32_t session, std::string_view body) {
    return withSession("SK:", session, body);
}
// "STOPDEVICE <session>:"
inline std::string stopDevice(int32_t session) {
    return "STOPDEVICE " + std::to_string(session) + ":";
}

}  // namespace peer_report

}  // namespace kivo::devices
