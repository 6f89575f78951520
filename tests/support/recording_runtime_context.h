// A RuntimeContext for tests of runtime parts: it records what a part reports (log lines, status
// texts, the device list, refresh requests) and hands out settings and a script the test sets.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/hooks.h"
#include "runtime/runtime_part.h"
#include "runtime/settings.h"

namespace kivo::testing {

class RecordingRuntimeContext : public RuntimeContext, public LogSink, public UserMessages {
public:
    LogSink& log() override { return *this; }
    UserMessages& messages() override { return *this; }
    void requestReload() override {}
    void requestExit() override {}
    const Settings& settings() const override { return settings_; }
    Script* script() override { return script_; }
    void setStatusText(std::string_view key, std::string_view text) override {
        status[std::string(key)] = std::string(text);
    }
    std::string programDirectory() const override { return "."; }
    void setDeviceList(const std::vector<std::string>& lines) override { deviceList = lines; }
    void armInitialValueRefresh() override { ++refreshArmed; }

    void log(std::string_view line) override { logLines.emplace_back(line); }
    void show(Icon, std::string_view, std::string_view) override {}

    Settings settings_;
    Script* script_ = nullptr;
    std::map<std::string, std::string> status;
    std::vector<std::string> logLines;
    std::vector<std::string> deviceList;
    int refreshArmed = 0;
};

}  // namespace kivo::testing
