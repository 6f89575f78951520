// Sounds and key sequences through the real kivo: a script's SOUND and KEYS variables set by a
// ZELP client on loopback play into OpenAL Soft's "wave" back end and type into a recorder
// window on a private X server; --play-sound and --type-keys check the set-up; a missing audio
// device leaves the runtime running; the demo's sound switches on as its settings say; a key
// sequence leaves no key down on the desktop, through a reload and after kivo exits.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/runtime/child_process.h"
#include "tests/runtime/test_files.h"
#include "tests/support/sound_test_files.h"
#include "tests/support/x_keys_down.h"
#include "tests/support/x_server.h"

namespace kivo::test {
namespace {

using namespace std::chrono_literals;

const std::string kKivo = std::string(KIVO_BIN_DIR) + "/kivo";

// A ZELP client on 127.0.0.1 that only writes values.
class ZelpWriter {
public:
    explicit ZelpWriter(int port) {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end) {
            fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<std::uint16_t>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return;
            ::close(fd_);
            fd_ = -1;
            std::this_thread::sleep_for(50ms);
        }
    }
    ~ZelpWriter() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    void set(int variable, int value) {
        const std::string line =
            "Arn.Resp:" + std::to_string(variable) + "=" + std::to_string(value) + ":\r\n";
        ASSERT_EQ(::send(fd_, line.data(), line.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(line.size()));
    }

private:
    int fd_ = -1;
};

const char* const kScript =
    "Var 0001, name SOUNDS, Link SOUND\n"
    "Var 0002, name KEYSEQ, Link KEYS\n"
    "Var 0003, name STOPS, Link SOUND, Type S\n";

struct KivoOutputs : ::testing::Test {
    void SetUp() override {
        // Sound 3 is a 1000 Hz tone; 1 and 2 are other tones, so the output tells them apart.
        const double tones[] = {440, 660, 1000};
        for (int n = 1; n <= 3; ++n) {
            writeBytes(dir.path() / ("tone" + std::to_string(n) + ".wav"),
                       wavBytes(tone(tones[n - 1], 0.3, 0.5, 1, 0.2), 1));
        }
        dir.write("alsoft.conf", waveConfig(dir.path() / "output.wav"));
        dir.write("panel.txt", kScript);
        port = freePort();
    }

    std::string settings(const std::string& extra = {}) {
        return loopbackSettings("panel.txt",
                                "ZELP_PORT=" + std::to_string(port) +
                                    "\nZELP_ALLOW=127.0.0.1\n"
                                    "SOUND_DISABLE=NO\nSOUND=TONE1.WAV\nSOUND=tone2.wav\n"
                                    "SOUND=Tone3.wav\n#1=<K<I<V<O\n" +
                                    extra);
    }

    std::vector<std::pair<std::string, std::string>> environment(const std::string& display = {}) {
        return {{"ALSOFT_CONF", dir.file("alsoft.conf")}, {"DISPLAY", display}};
    }

    // Waits until the device has written `seconds` more of output than it had at `since`.
    bool outputGrows(std::uintmax_t since, double seconds) {
        const auto wanted = since + static_cast<std::uintmax_t>(seconds * kRate * 4);
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end) {
            std::error_code ec;
            if (std::filesystem::file_size(dir.path() / "output.wav", ec) >= wanted) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    std::uintmax_t outputSize() {
        std::error_code ec;
        const auto size = std::filesystem::file_size(dir.path() / "output.wav", ec);
        return ec ? 0 : size;
    }

    // The stretches where the output sounds, and whether each holds sound 3's tone.
    std::vector<bool> playedThree() {
        const Recording r = readRecording(dir.path() / "output.wav");
        std::vector<bool> out;
        for (const auto& [from, to] : bursts(r.left, 0.01f, 120)) {
            const double own = toneAmplitude(r.left, from, to, 1000, kRate);
            out.push_back(own > 0.1 && own > 5 * toneAmplitude(r.left, from, to, 440, kRate) &&
                          own > 5 * toneAmplitude(r.left, from, to, 660, kRate));
        }
        return out;
    }

    TempDir dir;
    int port = 0;
};

TEST_F(KivoOutputs, ScriptVariablesPlaySoundsAndTypeKeys) {
    XServer x;
    if (!x.running()) GTEST_SKIP() << x.problem();
    auto simulator = startRecorder(x, "Simulator", {"--focus"});
    ASSERT_TRUE(simulator);
    dir.write("kivo.ini", settings("WINDOW=Simulator\n"));
    ChildProcess kivo({kKivo, "--headless", dir.file("kivo.ini")}, dir.path().string(),
                      environment(x.display()));
    ASSERT_TRUE(kivo.waitFor("Script started")) << kivo.output();
    EXPECT_NE(kivo.output().find("Sound output: 3 of 3 sounds loaded"), std::string::npos)
        << kivo.output();
    ZelpWriter zelp(port);
    ASSERT_TRUE(zelp.connected());

    // 3, the same again (nothing), 0, 3 again: two plays of sound 3.
    zelp.set(1, 3);
    ASSERT_TRUE(outputGrows(outputSize(), 0.8));
    zelp.set(1, 3);
    zelp.set(1, 0);
    ASSERT_TRUE(outputGrows(outputSize(), 0.8));
    zelp.set(1, 3);
    ASSERT_TRUE(outputGrows(outputSize(), 0.8));
    zelp.set(2, 1);  // key sequence 1 into the "Simulator" window
    EXPECT_TRUE(simulator->waitFor("-o\n")) << simulator->output();
    EXPECT_EQ(keysFrom(simulator->output(), 0), "+k -k +i -i +v -v +o -o");

    EXPECT_EQ(kivo.stop(SIGINT), 0) << kivo.output();
    EXPECT_EQ(playedThree(), (std::vector<bool>{true, true})) << kivo.output();
}

TEST_F(KivoOutputs, KeySequencesLeaveNoKeyDown) {
    XServer x;
    if (!x.running()) GTEST_SKIP() << x.problem();
    auto simulator = startRecorder(x, "Simulator", {"--focus"});
    ASSERT_TRUE(simulator);
    // 2 presses CTRL and ALT and never releases them; 3 is UTF-8 text, cut at 15 characters.
    std::string text;
    for (int i = 0; i < 13; ++i)
        text += "\xc3\xa9";  // é
    dir.write("kivo.ini", settings("WINDOW=Simulator\n#2=\\3\\5\n#3=" + text + "123\n"));
    ChildProcess kivo({kKivo, "--headless", dir.file("kivo.ini")}, dir.path().string(),
                      environment(x.display()));
    ASSERT_TRUE(kivo.waitFor("Script started")) << kivo.output();
    ZelpWriter zelp(port);
    ASSERT_TRUE(zelp.connected());
    // The text first: the layout has no "é", which is bound to a spare key code when first
    // typed; the recorder reads the keyboard map at its first key and so sees that binding.
    zelp.set(2, 3);
    zelp.set(2, 2);
    EXPECT_TRUE(simulator->waitFor("-Control_L\n")) << simulator->output();
    std::string eacutes;
    for (int i = 0; i < 13; ++i)
        eacutes += "+eacute -eacute ";
    EXPECT_EQ(keysFrom(simulator->output(), 0),
              eacutes + "+1 -1 +2 -2 +Control_L +Alt_L -Alt_L -Control_L");
    EXPECT_EQ(keysDown(x.display()), "");

    ::kill(kivo.pid(), SIGHUP);  // reload
    ASSERT_TRUE(kivo.waitFor("*RELOADING KIVO*")) << kivo.output();
    ASSERT_TRUE(kivo.waitFor("Script started", 30s, kivo.output().find("*RELOADING KIVO*")))
        << kivo.output();
    EXPECT_EQ(keysDown(x.display()), "");
    EXPECT_EQ(kivo.stop(SIGINT), 0) << kivo.output();
    EXPECT_EQ(keysDown(x.display()), "");
}

TEST_F(KivoOutputs, PlaySoundAndTypeKeysCheckTheSetUp) {
    dir.write("kivo.ini", settings("WINDOW=Simulator\n"));
    {
        ChildProcess check({kKivo, "--play-sound", "3", dir.file("kivo.ini")}, dir.path().string(),
                           environment());
        EXPECT_EQ(check.waitExit(60s), 0) << check.output();
        EXPECT_TRUE(std::regex_search(check.output(),
                                      std::regex("Playing sound 3: .*tone3.wav \\(stream, 44100 "
                                                 "Hz, 1 channel, 0.50 s\\)")))
            << check.output();
        EXPECT_NE(check.output().find("Sound 3 played"), std::string::npos);
        EXPECT_EQ(playedThree(), std::vector<bool>{true});
    }
    struct Refusal {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    };
    const Refusal refusals[] = {
        {{"--play-sound", "4"}, 1, "has 3 SOUND lines; sound 4 is none of them"},
        {{"--type-keys", "2"}, 1, "Key sequence 2 is not set in"},
        {{"--play-sound", "x"}, 2, "--play-sound needs a number"},
        {{"--type-keys"}, 2, "--type-keys needs a number"},
    };
    for (const Refusal& r : refusals) {
        std::vector<std::string> argv{kKivo};
        argv.insert(argv.end(), r.arguments.begin(), r.arguments.end());
        if (r.status != 2) argv.push_back(dir.file("kivo.ini"));
        ChildProcess check(argv, dir.path().string(), environment());
        EXPECT_EQ(check.waitExit(60s), r.status) << check.output();
        EXPECT_NE(check.output().find(r.message), std::string::npos) << check.output();
    }

    XServer x;
    if (!x.running()) GTEST_SKIP() << x.problem();
    auto simulator = startRecorder(x, "Simulator");
    ASSERT_TRUE(simulator);
    ChildProcess keys({kKivo, "--type-keys", "1", dir.file("kivo.ini")}, dir.path().string(),
                      environment(x.display()));
    EXPECT_EQ(keys.waitExit(60s), 0) << keys.output();
    EXPECT_NE(keys.output().find("Key sequence 1 \"<K<I<V<O\": 'k', 'i', 'v', 'o'"),
              std::string::npos)
        << keys.output();
    EXPECT_TRUE(simulator->waitFor("-o\n")) << simulator->output();
    EXPECT_EQ(keysFrom(simulator->output(), 0), "+k -k +i -i +v -v +o -o");
}

TEST_F(KivoOutputs, NoAudioDeviceAndBadFilesLeaveTheRuntimeRunning) {
    dir.write("alsoft.conf", "[general]\ndrivers = nosuchdriver\n");
    dir.write("broken.wav", "RIFF and nothing more");
    dir.write("kivo.ini", settings());
    ChildProcess kivo({kKivo, "--headless", dir.file("kivo.ini")}, dir.path().string(),
                      environment());
    ASSERT_TRUE(kivo.waitFor("Script started")) << kivo.output();
    EXPECT_NE(kivo.output().find("Sound output could not start: "), std::string::npos)
        << kivo.output();
    ZelpWriter zelp(port);
    ASSERT_TRUE(zelp.connected());
    zelp.set(1, 3);  // sound is off: nothing happens
    zelp.set(2, 1);  // no X display and no /dev/uinput here: one log line, nothing typed
    EXPECT_TRUE(kivo.running());
    EXPECT_EQ(kivo.stop(SIGINT), 0) << kivo.output();

    // With a device: a file that is no sound leaves its slot empty, named in the log.
    dir.write("alsoft.conf", waveConfig(dir.path() / "output.wav"));
    dir.write("kivo.ini", settings("SOUND=broken.wav\n"));
    ChildProcess again({kKivo, "--headless", dir.file("kivo.ini")}, dir.path().string(),
                       environment());
    ASSERT_TRUE(again.waitFor("Script started")) << again.output();
    EXPECT_TRUE(std::regex_search(again.output(),
                                  std::regex("Sound 4 \\(.*kivo.ini, line \\d+\\): .*broken.wav: "
                                             "neither a sound file .*; the sound stays empty")))
        << again.output();
    EXPECT_NE(again.output().find("Sound output: 3 of 4 sounds loaded"), std::string::npos);
    EXPECT_EQ(again.stop(SIGINT), 0) << again.output();
}

TEST_F(KivoOutputs, TheDemoChimeSoundsWhenSwitchedOn) {
    const std::filesystem::path demo = std::filesystem::path(KIVO_SOURCE_DIR) / "data/demo";
    for (const char* file : {"demo.txt", "chime.wav"})
        std::filesystem::copy_file(demo / file, dir.path() / file);
    std::ifstream in(demo / "kivo.ini");
    std::stringstream ini;
    ini << in.rdbuf();
    // Switched on as the demo's settings show: the two commented lines without their ";".
    const std::string text =
        std::regex_replace(ini.str(), std::regex(";(SOUND_DISABLE=NO|SOUND=chime.wav)"), "$1");
    ASSERT_NE(text, ini.str()) << "the demo's kivo.ini has no commented sound lines";
    dir.write("kivo.ini", text + "ZELP_PORT=" + std::to_string(port) + "\n");
    ChildProcess kivo({kKivo, "--headless", "kivo.ini"}, dir.path().string(), environment());
    ASSERT_TRUE(kivo.waitFor("Script started")) << kivo.output();
    EXPECT_NE(kivo.output().find("Sound output: 1 of 1 sounds loaded"), std::string::npos)
        << kivo.output();
    // The beacon lights every second and rings the chime.
    ASSERT_TRUE(outputGrows(0, 2.5));
    EXPECT_EQ(kivo.stop(SIGINT), 0) << kivo.output();
    const Recording r = readRecording(dir.path() / "output.wav");
    EXPECT_GE(bursts(r.left, 0.01f, 2000).size(), 1u);
}

}  // namespace
}  // namespace kivo::test
