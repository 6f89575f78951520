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

inline const LanguageTexts& englishTexts() {
    static const LanguageTexts texts = [] {
        LanguageTexts t;
        t.load(std::string(KIVO_SOURCE_DIR) + "/data/Config_kivo_eng.lng");
        return t;
    }();
    return texts;
}

inline CompileOptions quietOptions() {
    CompileOptions o;
    o.logTimeOfDay = false;
    return o;
}

inline CompileResult compile(std::string_view source, Document& doc) {
    doc.clear();
    return compileSource(source, "test.txt", doc, englishTexts(), quietOptions());
}

// The first log line after "Phase 2" (or "Phase 3"): the error line.
inline std::string firstErrorLine(const CompileResult& r) {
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
    ScratchFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                ("kivo_authoring_" + std::string(info->test_suite_name()) + "_" + info->name() +
                 "_" + std::to_string(::getpid()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(std::string_view name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void writeText(const std::string& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace kivo::authoring::test
