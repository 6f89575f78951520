// Helpers shared by the authoring tests: compiling text in memory, a scratch folder, the shipped
// language file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "authoring/compiler.h"
#include "authoring/document.h"
#include "authoring/language_file.h"

namespace kivo::authoring::test {

// The file is read at the first call and the same object serves every later one, so tests must not
// depend on a fresh copy. The build has to define KIVO_SOURCE_DIR.
inline const LanguageTexts& englishTexts() {
    static const LanguageTexts texts = [] {
        LanguageTexts t;
        t.load(std::string(KIVO_SOURCE_DIR) + "/data/Config_kivo_eng.lng");
        return t;
    }();
    return texts;
}

// One variable of every link kind, with values the compiler and the editor's dialog both take.
inline constexpr const char* kEveryLinkKind = R"(Var 0000
Var 0001, name FLAPS, static, Link FSUIPC_IN, Offset $0BE0, Length 4     // flaps lever
Var 0002, Link FSUIPC_OUT, Offset 3008, Length 8, Numbers 2, Value -5
Var 0003, Link FSUIPC_INOUT, Offset 0x0BC0, Length 2, Type 1
Var 0100, Link ZELP, Offset 215, Device 1, Value 7
Var 0004, Link ZELCARD_SW, Device 3, Input 12, Type P
Var 0005, Link ZELCARD_OUT, Output 40, Value 1
Var 0006, Link ZELCARD_DISPLAY, Digit 8, Numbers 5, Type D
Var 0007, Link ZELCARD_ENCODER, Input 20, Aceleration 3, Type E
Var 0008, Link ZELCARD_ANALOGIC, Device 2, Input #2, PosL 10, PosC 500, PosR 1000
Var 0009, Link ZELCARD_ANALOGIC, Input 7, PosL 0, PosC 1, PosR 2
Var 0010, Link ZELCARD_SERVO, Output 3, PosL 100, PosC 512, PosR 900, Type R
Var 0011, Link ZELCARD_MOTOR, Output 4, Aceleration 10
Var 0012, name SUB, Link SUBRUTINE, Value 0
Var 0013, Link USB_KEYS, Device 5, Type K
Var 0014, Link USB_STEPPER, Device 6, Output 1, PosL 10, PosC 2000, PosR 30, Type H
Var 0015, Link USB_SERVOS, Output 16, PosL 1, PosC 2, PosR 3
Var 0016, Link USB_RELAYS, Device 1, Output 7
Var 0017, Link SOUND, Type S
Var 0018, Link KEYS
Var 0019, Link USB_ANALOGIC, Device 4, Input 5, PosL 1, PosC 2, PosR 3
Var 0020, Link USB_DCMOTOR, Output 6
Var 0021, Link ZELCARD_KEYS, Type K
Var 0022, Link ZELCARD_CONFIG, Device 9, Output 255, Value 3
)";

// A time of day would make the log differ between runs. The "Time = " line near the log's end is
// there even so.
inline CompileOptions quietOptions() {
    CompileOptions o;
    o.logTimeOfDay = false;
    return o;
}

// Clearing first lets a test compile several sources into one Document. The name "test.txt" is not
// opened; it appears in the log's "Open file" line.
inline CompileResult compile(std::string_view source, Document& doc) {
    doc.clear();
    return compileSource(source, "test.txt", doc, englishTexts(), quietOptions());
}

// The first log line after "Phase 2" (or "Phase 3"): the error line.
inline std::string firstErrorLine(const CompileResult& r) {
    // The bound keeps i + 1 inside the log when a phase header is its last line. A phase followed
    // by "  .OK." is passed over, so a clean Phase 2 leads on to Phase 3; with no error in either
    // the result is empty.
    for (std::size_t i = 0; i + 1 < r.log.size(); ++i) {
        if (r.log[i] == "Phase 2" || r.log[i] == "Phase 3") {
            if (r.log[i + 1] != "  .OK.") return r.log[i + 1];
        }
    }
    return {};
}

// A fresh folder under the system's temporary folder, removed at the end of the test.
class ScratchFolder {
public:
    // current_test_info() is null outside a running test, so the object has to be created within
    // one. The process id keeps test processes running side by side out of each other's folders.
    ScratchFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                ("kivo_authoring_" + std::string(info->test_suite_name()) + "_" + info->name() +
                 "_" + std::to_string(::getpid()));
        // A run that ended without its destructor may have left a folder with the same name.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    // The overload with an error code does not throw on a file system error; an exception leaving
    // a destructor would end the whole test program.
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(std::string_view name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Binary mode leaves "\n" and "\r\n" as given. The temporary stream closes at the end of the
// statement, so the text can be read back at once.
inline void writeText(const std::string& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Returns the bytes unchanged, line ends included; a file that cannot be opened gives an empty
// string.
inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace kivo::authoring::test
