// The runtime's settings file, kivo.ini: the plain settings, the device lines, the sound lines and
// the key sequences. The reader is plain C++ (no Qt) so that the device layer, the network parts
// and the tests use it directly.
//
// Line rules: every blank is removed and letters are upper-cased before a line is parsed; the key
// is the text before the first "=", the value the text after it. WINDOW, CONFIG_FILE, SIMSERVER
// and BOARD_PORTS take their value from the line as written (case and blanks kept). A key written
// twice keeps its last value; SOUND lines, device lines and key sequences accumulate.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

// One device line (MASTER, USBSTEPPER, USBKEYS, USBSERVOS, USBANALOGIC, USBRELAYS, USBDCMOTOR),
// in file order. The device layer matches connected cards against these lines.
struct DeviceLine {
    int idx = 0;           // 0 to 127
    int deviceType = 0;    // MASTER: from the line; USBSTEPPER 90, USBKEYS 91, USBSERVOS 92,
                           // USBRELAYS 93, USBDCMOTOR 94, USBANALOGIC 999
    int modules = 1;       // MASTER: from the line; 1 for the others (0 disables the line)
    int deviceNumber = 0;  // 0: the first card of this type that has no line of its own
    int lineNumber = 0;    // line in kivo.ini, for messages

    bool operator==(const DeviceLine&) const = default;
};

// One honoured SOUND line: [*]file[,frequency,volume,pan]. Sound numbers count from 1 in file
// order over the honoured lines.
struct SoundLine {
    int number = 0;
    std::string file;  // normalised: upper-case, no blanks, "*" removed
    bool looping = false;
    bool hasAttributes = false;  // false: frequency, volume and pan are -1 (keep)
    int frequency = -1;
    int volume = -1;
    int pan = -1;
    int lineNumber = 0;

    bool operator==(const SoundLine&) const = default;
};

inline constexpr int kKeySequenceCount = 400;
inline constexpr std::size_t kKeySequenceLength = 15;

struct Settings {
    std::string fileName;  // the file these settings were read from

    std::string configFile = "kivo.ssi";  // CONFIG_FILE, case kept, "\" turned into "/"
    std::string name = "MAIN SYSTEM";     // NAME
    bool minimized = true;                // MINIMIZED
    int toggleDelay = 2;                  // TOGGLE_DELAY, ticks of 10 ms
    bool zelcardDisable = false;          // ZELCARD_DISABLE
    int divisorAd = 1;                    // DIVISOR_AD
    int zelpPort = 0;                     // ZELP_PORT (required)
    int zelpTimeout = 0;                  // ZELP_TIMEOUT, ms
    bool monitorDisable = false;          // MONITOR_DISABLE
    int monitorTime = 2;                  // MONITOR_TIME, s
    std::string monitorHost;              // MONITOR_HOST: announcement destination; empty = default
    int monitorPort = 8199;               // MONITOR_PORT: announcement port (where monitors listen)
    bool fsuipcDisable = false;           // FSUIPCDISABLE
    int fsuipcRefresh = 1000;             // FSUIPCREFRESH, ms
    int zelpIniDelay = 3000;              // ZELPINI_DELAY, ms
    bool zelpClient0Disable = false;      // ZELPCLIENT0_DISABLE
    std::string zelpClient0Host;          // ZELPCLIENT0_HOST
    int zelpClient0Port = 0;              // ZELPCLIENT0_PORT (required)
    bool zelpClient1Disable = false;      // ZELPCLIENT1_DISABLE
    std::string zelpClient1Host;          // ZELPCLIENT1_HOST
    int zelpClient1Port = 0;              // ZELPCLIENT1_PORT (required)
    bool canbusDisable = false;           // CANBUS_DISABLE
    std::string canbusHost;               // CANBUS_HOST
    int canbusPort = 0;                   // CANBUS_PORT
    int canbusRport = 0;                  // CANBUS_RPORT (required)
    int canbusNet = 0;                    // CANBUS_NET (required while the bus is on)
    int canbusTimeout = 5;                // CANBUS_TIMEOUT, s
    bool vdevicesEnable = false;          // VDEVICES_ENABLE
    int vdevicesWait = 1;                 // VDEVICES_WAIT, ms
    bool vdevicesSlave = false;           // VDEVICES_SLAVE
    std::string vdevicesHost = "localhost";  // VDEVICES_HOST (read values are upper-case)
    int vdevicesPort = 9000;                 // VDEVICES_PORT
    bool soundDisable = true;                // SOUND_DISABLE: sound is off unless this says NO
    int volume = 100;                        // VOLUME, limited to 0 to 100
    std::string window;                      // WINDOW, case kept: target of key sequences
    std::string simServer;                   // SIMSERVER: simulator server socket; empty = default
    // ZELP_ALLOW: the hosts and networks the ZELP server and the datagrams answer; empty: this
    // PC only (its loopback and interface addresses); "0.0.0.0/0,::/0": every host.
    std::string zelpAllow;
    // The web panel server (HTTP and WebSocket on one port): WEB_ENABLE, WEB_PORT, WEB_ALLOW
    // (ZELP_ALLOW's syntax; empty: this PC only) and WEB_READONLY (pages watch, never set).
    bool webEnable = false;
    int webPort = 8093;
    std::string webAllow;
    bool webReadonly = false;
    // BOARD_PORTS, as written: comma-separated paths of serial ports watched for boards (looked
    // at every second; a link to a pseudo-terminal is a simulated board).
    std::string boardPorts;
    int boardScan = 1;  // BOARD_SCAN: 0 = do not open /dev/ttyACM* and /dev/ttyUSB* for boards

    std::vector<DeviceLine> deviceLines;
    std::vector<SoundLine> sounds;
    int soundStartVolume = -1;  // VOLUME as read when the first honoured SOUND line came; -1: none
    // Key sequences 1 to 400 (index 0 unused): the normalised notation, cut to 15 characters.
    std::array<std::string, kKeySequenceCount + 1> keySequences{};

    bool operator==(const Settings&) const = default;
};

// The result of reading: the settings, or the message that stops the start. Messages name the
// file, the line and the key.
struct SettingsReadResult {
    bool ok = false;
    std::string error;
};

// Reads `text` (the content of `fileName`) into `out`. Keys that have no default keep the value
// they have in `previous` (the settings of the last start), as a reload must.
SettingsReadResult parseSettings(std::string_view text, const std::string& fileName,
                                 const Settings& previous, Settings& out);

// Reads the file; a file that cannot be opened gives an error naming it and the system's reason.
SettingsReadResult readSettingsFile(const std::string& fileName, const Settings& previous,
                                    Settings& out);

// The settings file named on the command line: the arguments joined with single blanks (a path
// with blanks may come as several words); empty when none is named.
std::string namedSettingsFile(const std::vector<std::string>& arguments);

// The settings file that the runtime uses: the named one, whether it exists or not (a mistyped
// name is an error, never a reason to run another file), else kivo.ini in the program directory.
std::string locateSettingsFile(const std::vector<std::string>& arguments,
                               const std::string& programDirectory);

// What the runtime uses for a plain setting whose key has no line in the file, written as the
// file would hold it ("YES", "NO", numbers, text); empty for a key without a default (a required
// key, or one that keeps its earlier value). nullopt for a key that is no plain setting.
std::optional<std::string> settingDefaultText(std::string_view key);

// Line normalisation shared with the Setup dialog: every blank removed, letters upper-cased.
std::string normaliseSettingsLine(std::string_view line);

}  // namespace kivo
