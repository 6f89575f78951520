// The device datagram wire format, shared by the runtime's datagram server and the monitor: the
// keywords, the session number after a keyword, the pair, key and quintuple lists, and the texts
// that go out (announcement, status replies, device list, device information, probes).
//
// Every datagram is one message of single-byte text without line end, at most kMaxDatagram bytes.
// Keywords are case-sensitive; numbers are strict decimal (an optional "-" then digits, signed
// 32-bit). Works on strings only; it knows nothing of sockets or threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::datagram {

inline constexpr std::size_t kMaxDatagram = 8192;
inline constexpr int kAnnouncementPort = 8199;
inline constexpr std::string_view kDefaultAnnouncementHost = "255.255.255.255";
// The session number of a master's session towards a slave that offered its devices.
inline constexpr int32_t kSlaveSession = -9;
// A virtual device's number is the peer's device number plus this.
inline constexpr int kVirtualNumberOffset = 1000;
inline constexpr std::size_t kInfoReplyCount = 12;
inline constexpr std::size_t kDeviceInfoCounts = 11;

// The messages, in the order a runtime tests them when one arrives (the first match decides).
enum class Kind {
    Analogs,        // "EA:" prefix
    Pong,           // "PONG" prefix
    Ping,           // "PING" prefix
    VirtualKivo,    // "VIRTUALKIVO" prefix
    Outputs,        // "SD:" prefix
    Inputs,         // "ED:" prefix
    Digits,         // "DDP:" prefix
    Numbers,        // "DDN:" prefix
    Relays,         // "SR:" prefix
    StepperTarget,  // "SST:" prefix
    DcMotors,       // "SDC:" prefix
    Servos,         // "SSR:" prefix
    StepperConfig,  // "CST:" prefix
    DeviceLine,     // "DEVICES:" prefix
    DeviceInfo,     // "DEVICE_INFO:" prefix
    Reload,         // "RELOAD" whole
    Empty,          // "EMPTY" whole
    Quit,           // "QUIT" whole
    Info,           // "INFO" whole
    ListDevices,    // "LISTDEVICES" whole
    LinkDevice,     // "LINKDEVICE" prefix
    StopDevice,     // "STOPDEVICE" prefix
    // Only a monitor acts on these; a runtime ignores them.
    Keys,          // "SK:" prefix
    InfoReply,     // "INFO1:" to "INFOC:"
    DeviceCount,   // "CDEVICES:" prefix
    EmulatorLine,  // "DEVICE:" prefix
    Announcement,  // "KIVO - " prefix
    Unknown,
};

// The kind of a message. Prefix keywords match the first characters, whole keywords the whole
// text.
Kind classify(std::string_view text);
// The keyword of a kind as written on the wire ("EA:", "PONG", "RELOAD"); "" for Unknown.
std::string_view keyword(Kind kind);

// --- numbers and lists ------------------------------------------------------------------------

// A strict decimal number: optional "-", one or more digits, nothing else, signed 32-bit.
std::optional<int32_t> parseNumber(std::string_view text);

struct Pair {
    int32_t a = 0;
    int32_t b = 0;
    bool operator==(const Pair&) const = default;
};
struct Quintuple {
    int32_t a = 0, b = 0, c = 0, d = 0, e = 0;
    bool operator==(const Quintuple&) const = default;
};

// A message of the form keyword s ":" body: the session number and the body after the ":".
struct SessionMessage {
    int32_t session = 0;
    std::string_view body;
};
// nullopt when the text does not start with the keyword, has no ":" after it or the number is
// malformed.
std::optional<SessionMessage> splitSession(std::string_view text, std::string_view keyword);

// Items "a,b;" back to back. nullopt when any item is malformed (missing delimiter, bad number) or
// text is left after the last ";": a malformed list is dropped whole, so nothing of it is applied.
std::optional<std::vector<Pair>> parsePairs(std::string_view body);
// Items "k;".
std::optional<std::vector<int32_t>> parseKeys(std::string_view body);
// Items "a,b,c,d,e;".
std::optional<std::vector<Quintuple>> parseQuintuples(std::string_view body);

std::string pairsBody(const std::vector<Pair>& pairs);
// keyword + s + ":" + items, e.g. pairMessage("SD:", 3, {{5, 1}}) == "SD:3:5,1;".
std::string pairMessage(std::string_view keyword, int32_t session, const std::vector<Pair>& pairs);
std::string keyMessage(int32_t session, const std::vector<int32_t>& keys);
std::string quintupleMessage(int32_t session, const std::vector<Quintuple>& items);

// --- session control --------------------------------------------------------------------------

std::string ping(int32_t session);  // "PING" s
// The answer to a probe: "PONG" + everything after "PING" + ":".
std::string pongFor(std::string_view pingText);
// The session number of "PONG" s ":" (text up to the first ":"); nullopt when malformed.
std::optional<int32_t> parsePong(std::string_view text);
std::string linkDevice(int32_t number);  // "LINKDEVICE " n
// The n of "LINKDEVICE " n (blanks around it allowed).
std::optional<int32_t> parseLinkDevice(std::string_view text);
std::string stopDevice(int32_t session);  // "STOPDEVICE " s ":"
// The s of "STOPDEVICE " s ":" (the number up to ":", or to the end when there is none).
std::optional<int32_t> parseStopDevice(std::string_view text);

// --- announcement -----------------------------------------------------------------------------

// NAME as the announcement carries it: upper-case, without blanks, cut to 14 characters, every
// "#" removed.
std::string announcementName(std::string_view name);
// "KIVO - " name " - " version " #" generation
std::string announcement(std::string_view name, std::string_view version, int32_t generation);
struct Announcement {
    std::string name;
    std::string version;
    int32_t generation = 0;
    bool operator==(const Announcement&) const = default;
};
std::optional<Announcement> parseAnnouncement(std::string_view text);

// --- status and device list -------------------------------------------------------------------

// "INFO1:" + texts[0] ... "INFOC:" + texts[11], in that order.
std::vector<std::string> infoReplies(const std::array<std::string, kInfoReplyCount>& texts);
// Index 0 to 11 of an "INFOn:" reply and its text.
std::optional<std::pair<int, std::string_view>> parseInfoReply(std::string_view text);

std::string deviceCount(std::string_view version);  // "CDEVICES:" + version
// "DEVICES:IDX = " idx " - " name " - Device = " number; IDX -1 is written "*".
std::string deviceLine(int32_t idx, std::string_view name, int32_t number);
// "DEVICE:IDX = " position " - Master Card Emulator - Device = $" + three hexadecimal digits.
std::string emulatorLine(int position, int32_t number);
// The number after the last "=" of a "DEVICES:" line, 0 when there is none or it is no number.
int32_t deviceLineNumber(std::string_view text);

struct DeviceInfo {
    int32_t number = 0;
    int32_t type = 0;
    // inputs, outputs, first output, analogue inputs, servos, motors, steppers, display digits,
    // keys, relays, modules
    std::array<int32_t, kDeviceInfoCounts> counts{};
    bool operator==(const DeviceInfo&) const = default;
};
// "DEVICE_INFO:" n ":" type ":" then the eleven counts, each followed by ":".
std::string deviceInfo(const DeviceInfo& info);
// Needs the number and the type; missing or malformed counts are read as 0 (a runtime does not
// use them).
std::optional<DeviceInfo> parseDeviceInfo(std::string_view text);

}  // namespace kivo::datagram
