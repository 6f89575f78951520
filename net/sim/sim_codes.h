// The result codes of the simulator offset client with the status texts shown for them, the
// table of simulator names, and the version text of the offset module. Written once here; the
// runtime, the monitor and the server's command line all use these.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kivo::sim {

enum class SimResult : int {
    Ok = 0,
    AlreadyOpen = 1,
    NoServer = 2,
    RegisterMessageFailed = 3,  // kept for the table; the socket client never returns 3 to 6
    AtomFailed = 4,
    MappingFailed = 5,
    ViewFailed = 6,
    WrongVersion = 7,
    WrongSimulator = 8,
    NotOpen = 9,
    NoRequests = 10,
    TimedOut = 11,
    SendFailed = 12,
    BadData = 13,
    WrongRemoteModule = 14,
    QueueFull = 15,
};

inline constexpr std::array<std::string_view, 16> kResultTexts = {
    "Ok",
    "Attempt to Open when already Open",
    "Cannot link to FSUIPC or WideClient",
    "Failed to Register common message with Windows",
    "Failed to create Atom for mapping filename",
    "Failed to create a file mapping object",
    "Failed to open a view to the file map",
    "Incorrect version of FSUIPC, or not FSUIPC",
    "Sim is not version requested",
    "Call cannot execute, link not Open",
    "Call cannot execute: no requests accumulated",
    "IPC timed out all retries",
    "IPC sendmessage failed all retries",
    "IPC request contains bad data",
    "Maybe running on WideClient, but FS not running on Server, or wrong FSUIPC",
    "Read or Write request cannot be added, memory for Process is full",
};

inline std::string_view resultText(SimResult r) {
    auto i = static_cast<std::size_t>(r);
    return i < kResultTexts.size() ? kResultTexts[i] : std::string_view("Unknown result");
}

// Index = simulator number reported in the lower 16 bits of offset 0x3308.
inline constexpr std::array<std::string_view, 13> kSimulatorNames = {
    "Any",    "FS98", "FS2K", "CFS2",    "CFS1",    "FLY",     "FS2002",
    "FS2004", "FSX",  "ESP",  "P3D 32b", "FSX 64b", "P3D 64b",
};

// A number beyond the table shows as "Unknown (<number>)".
std::string simulatorName(std::uint16_t simulator);

// The module version as shown: the four highest hexadecimal digits, each as one character
// ('0' plus the digit), a "." after the first; then, when the lower 16 bits are not zero, the
// letter 'a' plus the lowest byte minus 1. 0x39990000 shows "3.999", 0x19980005 "1.998e".
std::string moduleVersionText(std::uint32_t version);

}  // namespace kivo::sim
