// The sound table and its runtime part on a recording audio engine: SOUND variables set through
// the real propagation, SETSOUND from a real command, the slots the settings lines fill, the
// reload and exit steps, a device that cannot open, and how file names are found.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/script.h"
#include "core/script_builder.h"
#include "runtime/sound_keys_part.h"
#include "tests/runtime/test_files.h"
#include "tests/support/recording_keyboard.h"
#include "tests/support/recording_runtime_context.h"

namespace kivo {
namespace {

// Records every call as a line; files whose name holds "BAD" do not load.
class RecordingEngine : public audio::AudioEngine {
public:
    bool openDevice(std::string& error) override {
        calls.push_back("open");
        if (failOpen) {
            error = "no device here";
            return false;
        }
        open = true;
        return true;
    }
    bool deviceOpen() const override { return open; }
    std::string deviceName() const override { return "test device"; }
    void closeDevice() override {
        calls.push_back("close");
        open = false;
    }
    void setMasterVolume(int percent) override {
        calls.push_back("volume " + std::to_string(percent));
    }
    audio::SoundId load(const std::string& path, bool looping, std::string& error,
                        audio::SoundInfo* info) override {
        if (path.find("BAD") != std::string::npos) {
            error = "not a sound file";
            return 0;
        }
        if (info) *info = {"stream", 44100, 1, 1.0};
        ++loads;
        const audio::SoundId id = 100 + loads;
        ids[std::filesystem::path(path).filename().string()] = id;
        if (looping) calls.push_back("loop " + std::to_string(id));
        return id;
    }
    void freeAll() override { calls.push_back("free"); }
    void play(audio::SoundId s) override { calls.push_back("play " + std::to_string(s)); }
    void stop(audio::SoundId s) override { calls.push_back("stop " + std::to_string(s)); }
    void setAttributes(audio::SoundId s, int f, int v, int p) override {
        calls.push_back("attributes " + std::to_string(s) + " " + std::to_string(f) + " " +
                        std::to_string(v) + " " + std::to_string(p));
    }
    bool playing(audio::SoundId) const override { return false; }

    // The calls since the last look, blank-separated.
    std::string take() {
        std::string out;
        for (const std::string& c : calls)
            out += (out.empty() ? "" : ", ") + c;
        calls.clear();
        return out;
    }

    std::vector<std::string> calls;
    std::map<std::string, audio::SoundId> ids;
    bool open = false;
    bool failOpen = false;
    int loads = 0;
};

const std::string kRequired =
    "ZELP_PORT=8092\nZELPCLIENT0_PORT=8096\nZELPCLIENT1_PORT=8097\nCANBUS_RPORT=50000\n"
    "CANBUS_DISABLE=YES\n";

struct SoundPartFixture : ::testing::Test {
    SoundPartFixture()
        : part(
              engine, [](std::string&) { return std::make_unique<test::RecordingKeyboard>(); },
              context) {}

    void initialise(const std::string& lines) {
        Settings s;
        SettingsReadResult r = parseSettings(kRequired + lines, "kivo.ini", Settings{}, s);
        ASSERT_TRUE(r.ok) << r.error;
        context.settings_ = s;
        part.initialise(context);
    }

    // A variable linked to SOUND with its type text.
    TVariable& soundVariable(int number, const std::string& typeText) {
        VariableRecord rec;
        rec.number = number;
        rec.linkKind = static_cast<int32_t>(LinkKind::Sound);
        rec.typeText = typeText;
        build.variable(rec);
        return *script.variable(number);
    }

    RecordingEngine engine;
    testing::RecordingRuntimeContext context;
    SoundKeysPart part;
    Script script;
    ScriptBuilder build{script};
};

TEST_F(SoundPartFixture, SoundVariablesPlayAndStopTheirSlots) {
    // 1023 lines: every slot filled but the second, whose file does not load.
    std::string lines = "SOUND_DISABLE=NO\nVOLUME=70\n";
    for (int n = 1; n <= 1023; ++n)
        lines += "SOUND=" + std::string(n == 2 ? "BAD" : "s") + std::to_string(n) + ".wav\n";
    initialise(lines);
    EXPECT_EQ(engine.calls.front(), "open");
    EXPECT_EQ(engine.calls.at(1), "volume 70");
    engine.take();
    const std::string where = "Sound 2 (kivo.ini, line 9): ";
    const auto& log = context.logLines;
    ASSERT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) {
        return l.find(where) == 0 &&
               l.find("BAD2.WAV: not a sound file; the sound stays empty") != std::string::npos;
    })) << ::testing::PrintToString(log);
    EXPECT_EQ(log.back(), "Sound output: 1022 of 1023 sounds loaded");

    script.setLinkOutputs(&part);
    TVariable& player = soundVariable(1, "");
    TVariable& stopper = soundVariable(2, "S");
    const std::string s3 = std::to_string(engine.ids["S3.WAV"]);
    const std::string s1023 = std::to_string(engine.ids["S1023.WAV"]);

    script.setVariable(player, 3);
    EXPECT_EQ(engine.take(), "play " + s3);
    script.setVariable(player, 3);  // the same value twice plays once
    EXPECT_EQ(engine.take(), "");
    script.setVariable(player, 0);  // 0 in between lets it play again
    script.setVariable(player, 3);
    EXPECT_EQ(engine.take(), "play " + s3);
    script.setVariable(player, 1023);
    EXPECT_EQ(engine.take(), "play " + s1023);
    EXPECT_EQ(part.sounds().lastUsed(), 1023);
    for (int value : {1024, -1, 2, 100000}) {  // no such slot, or an empty one
        script.setVariable(player, value);
    }
    EXPECT_EQ(engine.take(), "");
    EXPECT_EQ(part.sounds().lastUsed(), 1023);
    script.setVariable(stopper, 3);
    EXPECT_EQ(engine.take(), "stop " + s3);
}

TEST_F(SoundPartFixture, SetSoundFromACommandAndTheLineAttributes) {
    initialise("SOUND_DISABLE=NO\nSOUND=A.WAV\nSOUND=*B.WAV,22050,150,-300\nSOUND=C.WAV,0,50,10\n");
    const std::string a = std::to_string(engine.ids["A.WAV"]);
    const std::string b = std::to_string(engine.ids["B.WAV"]);
    const std::string c = std::to_string(engine.ids["C.WAV"]);
    // A line with attributes sets them, limited as SETSOUND limits them; one without keeps the
    // file's own; "*" loops.
    EXPECT_EQ(engine.take(), "open, volume 100, loop " + b + ", attributes " + b +
                                 " 22050 100 -100, attributes " + c + " 0 50 10");

    // L0 = 1, then L0 = SETSOUND 50, -1, 30: sound 1 at 100 Hz (the lowest), volume kept.
    script.setLinkOutputs(&part);
    Tnodo* v = build.variable(10);
    build.assign(v, Lreg(0), Const(1));
    build.function(v, FunctionCode::SetSound, Lreg(0), Const(50), Const(-1), Const(30));
    script.setVariable(*script.variable(10), 1);
    EXPECT_EQ(engine.take(), "attributes " + a + " 100 -1 30");
    EXPECT_EQ(part.sounds().lastUsed(), 1);
}

TEST_F(SoundPartFixture, ReloadFreesExitClosesAndOffMeansNothing) {
    initialise("SOUND_DISABLE=NO\nSOUND=A.WAV\n");
    engine.take();
    part.stop(context);  // reload
    EXPECT_EQ(engine.take(), "free");
    part.soundOutput(1, false);  // the slots are empty until the next Initialise
    EXPECT_EQ(engine.take(), "");

    // Sound switched off, or on without lines: the device stays as it is, nothing loads.
    for (const char* lines : {"SOUND=A.WAV\nSOUND_DISABLE=NO\n", "SOUND_DISABLE=NO\n", ""}) {
        initialise(lines);
        part.soundOutput(1, false);
        EXPECT_EQ(engine.take(), "") << lines;
    }
    // The device opened at the first start stays open across reloads.
    initialise("SOUND_DISABLE=NO\nSOUND=A.WAV\n");
    EXPECT_EQ(engine.take(), "volume 100");
    part.stop(context);
    part.shutdown(context);  // exit
    EXPECT_EQ(engine.take(), "free, free, close");
}

TEST_F(SoundPartFixture, ADeviceThatCannotOpenLeavesSoundOffUntilTheNextReload) {
    engine.failOpen = true;
    initialise("SOUND_DISABLE=NO\nSOUND=A.WAV\n");
    EXPECT_EQ(engine.take(), "open");
    EXPECT_EQ(context.logLines.back(),
              "Sound output could not start: no device here; sounds stay off until the next "
              "reload");
    part.soundOutput(1, false);
    EXPECT_EQ(engine.take(), "");
    engine.failOpen = false;  // speakers plugged in, then Reload
    part.stop(context);
    initialise("SOUND_DISABLE=NO\nSOUND=A.WAV\n");
    part.soundOutput(1, false);
    EXPECT_EQ(engine.take(), "open, volume 100, play " + std::to_string(engine.ids["A.WAV"]));
}

TEST(SoundFiles, NamesAreFoundWhateverTheirCaseAndBlanks) {
    test::TempDir a;
    test::TempDir b;
    std::filesystem::create_directories(a.path() / "Cockpit Sounds");
    a.write("Cockpit Sounds/Gear Horn.wav", "x");
    a.write("chime.wav", "x");
    b.write("Click.ogg", "x");
    const std::vector<std::filesystem::path> folders{a.path(), b.path()};
    struct Case {
        std::string name;
        std::filesystem::path expected;
    };
    const Case cases[] = {
        {"chime.wav", a.path() / "chime.wav"},
        {"CHIME.WAV", a.path() / "chime.wav"},
        {"COCKPITSOUNDS/GEARHORN.WAV", a.path() / "Cockpit Sounds/Gear Horn.wav"},
        {"CLICK.OGG", b.path() / "Click.ogg"},  // the second folder (the settings file's)
        {(a.path() / "COCKPITSOUNDS/GEARHORN.WAV").string(),
         a.path() / "Cockpit Sounds/Gear Horn.wav"},
        {"NONE.WAV", a.path() / "NONE.WAV"},  // not found: named in the first folder
        {"COCKPITSOUNDS/NONE.WAV", a.path() / "COCKPITSOUNDS/NONE.WAV"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(findSoundFile(c.name, folders), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace kivo
