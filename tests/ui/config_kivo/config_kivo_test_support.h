// Helpers of config_kivo's window tests: answers in place of the user's boxes and file dialogs,
// a queue of handlers that drive the real modal windows with QTest, and a scratch program folder
// with the shipped language and catalogue files.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ui/config_kivo/editor_prompts.h"
#include "ui/config_kivo/editor_window.h"

namespace kivo::config_kivo::test {

class ScriptedPrompts : public EditorPrompts {
public:
    bool askYesNo(const QString&, const QString& text) override {
        questions.push_back(text);
        if (answers.empty()) return true;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    void information(const QString&, const QString& text) override { informations.push_back(text); }
    void error(const QString&, const QString& text) override { errors.push_back(text); }
    QString openFileName(const QString&, const QString&) override { return nextFile(); }
    QString saveFileName(const QString&, const QString&) override { return nextFile(); }
    bool openPage(const QString& path) override {
        pages.push_back(path);
        return true;
    }
    // The next handler drives the window (shown, as the user would see it); no handler closes
    // it without "OK".
    int run(QDialog& dialog) override {
        windows.push_back(dialog.objectName());
        dialog.setResult(QDialog::Rejected);
        if (handlers.empty()) return QDialog::Rejected;
        auto handler = std::move(handlers.front());
        handlers.pop_front();
        dialog.show();
        handler(dialog);
        dialog.hide();
        return dialog.result();
    }
    QString nextFile() {
        if (files.empty()) return {};
        QString f = files.front();
        files.pop_front();
        return f;
    }

    std::deque<bool> answers;
    std::deque<QString> files;
    std::deque<std::function<void(QDialog&)>> handlers;
    std::vector<QString> questions, informations, errors, pages, windows;
};

// A program folder of its own: the shipped language and catalogue files, and Config_kivo.ini.
class ProgramFolder {
public:
    explicit ProgramFolder(const std::string& settings = "2\n") {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ =
            std::filesystem::temp_directory_path() /
            ("kivo_config_kivo_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_ / "help");
        const std::filesystem::path data = std::filesystem::path(KIVO_SOURCE_DIR) / "data";
        for (const char* name : {"Config_kivo_spa.lng", "Config_kivo_eng.lng",
                                 "Config_kivo_spa.cat", "Config_kivo_eng.cat"}) {
            std::filesystem::copy_file(data / name, path_ / name);
        }
        write("Config_kivo.ini", settings);
    }
    ~ProgramFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    QString qfile(const std::string& name) const { return QString::fromStdString(file(name)); }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(file(name), std::ios::binary) << text;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(file(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    files::FileLocations locations() const { return files::FileLocations(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void startApplication() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "config_kivo_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
}

// The window with scripted prompts; `prompts` points into it.
struct Editor {
    explicit Editor(const ProgramFolder& folder) {
        auto p = std::make_unique<ScriptedPrompts>();
        prompts = p.get();
        window = std::make_unique<EditorWindow>(folder.locations(), "test", std::move(p));
        window->show();
        window->activateWindow();
        (void)QTest::qWaitForWindowActive(window.get());
    }
    ScriptedPrompts* prompts;
    std::unique_ptr<EditorWindow> window;
};

}  // namespace kivo::config_kivo::test
