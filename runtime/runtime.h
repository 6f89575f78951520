// The runtime's lifecycle: program start, Initialise, Start (with the compile step), Reload,
// Empty Script and Exit, the reload and exit requests, the timers (start, poll, one-second,
// initial-value refresh) and the 10 ms tick on its own thread. The card layer, the links, the
// servers and the sound output plug in as RuntimeParts and are called in registration order when
// things start and in reverse order when they stop.
//
// The Runtime lives on the main thread (it is driven by the Qt event loop) and owns the variable
// table of the running script. The window (or headless main) observes it through its signals and
// through the log; nothing here needs Qt Widgets.
#pragma once

#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/hooks.h"
#include "core/program_info.h"
#include "core/script.h"
#include "core/trace.h"
#include "platform/files/file_locations.h"
#include "runtime/runtime_log.h"
#include "runtime/runtime_part.h"
#include "runtime/settings.h"
#include "runtime/tick_thread.h"

namespace kivo {

inline constexpr const char* kVersionText = program::kSystemVersion;
inline constexpr const char* kCardVersionText = "8.0";
inline constexpr const char* kEmptyScriptText = "-Empty Script-";

class Runtime : public QObject, public RuntimeContext {
    Q_OBJECT
public:
    // settingsArguments: the command-line arguments that name the settings file (joined with
    // blanks); programDirectory: where kivo_compiler, the other programs and kivo.log are.
    Runtime(std::vector<std::string> settingsArguments, std::string programDirectory,
            QObject* parent = nullptr);
    ~Runtime() override;

    // Registers a part; call before programStart(). Parts are not owned.
    void addPart(RuntimePart* part);
    // Message boxes; without one, messages go to standard error and to the log.
    void setUserMessages(UserMessages* messages);
    // Where messages go without message boxes instead of standard error (one line each).
    void setMessageOutput(std::function<void(const std::string&)> output);
    RuntimeLog& runtimeLog() { return log_; }

    // Program start: welcome line, "Starting KIVO", Initialise.
    void programStart();
    // Button "Reload": ignored while starting; leaves empty-script mode and reloads.
    void reloadButton();
    // Button "Empty Script": enters empty-script mode and reloads.
    void emptyScriptButton();
    // Reload keeping empty-script mode (icon menu, Setup dialog).
    void reload();
    // Leave empty-script mode and reload (after Config Devices and Multi-Scripts).
    void reloadLeavingEmptyMode();
    // A reload asked for from outside (SIGHUP): while a script runs, a reload request; while a
    // start is in progress (compiling, loading), remembered and acted on once the start has
    // finished or stopped; otherwise (a start that stopped on an error) a reload at once.
    void reloadSignal();
    // Exit: stops everything in order, then emits exited().
    void exit();
    // Passes a window command to every part ("canbus.off").
    void command(std::string_view name);

    bool emptyScriptMode() const { return emptyMode_; }
    bool scriptIsStarted() const { return script_ && script_->scriptStarted.load(); }
    bool exited() const { return exited_; }
    // The script file: CONFIG_FILE, or the compiler's output after a successful compile.
    const std::string& scriptFileName() const { return scriptFileName_; }
    const std::string& configurationFileName() const { return configFileName_; }
    std::string statusText(const std::string& key) const;
    // The tick thread's tick count since the last start.
    long long tickCount() const { return tick_.tickCount(); }

    // The propagation trace. Scripts record into it while at least one user wants it (the
    // --trace options, an open Trace window); its sinks decide where the records go.
    Trace& trace() { return trace_; }
    void addTraceUser();
    // Names that a trace selection asks for (upper case); each start logs the ones that are no
    // variable of the script, since such a name selects nothing.
    void setTraceNames(std::vector<std::string> names) { traceNames_ = std::move(names); }
    void removeTraceUser();

    // RuntimeContext
    LogSink& log() override { return log_; }
    UserMessages& messages() override { return *messages_; }
    void requestReload() override { reloadRequested_ = true; }
    void requestExit() override { exitRequested_ = true; }
    void requestEmptyScript() override { emptyRequested_ = true; }
    const Settings& settings() const override { return settings_; }
    Script* script() override { return scriptPointer_.load(); }
    void setStatusText(std::string_view key, std::string_view text) override;
    std::string currentStatusText(std::string_view key) const override {
        return statusText(std::string(key));
    }
    std::string programDirectory() const override { return programDirectory_; }
    // Where the data files (help, language files) and kivo.log are, from the program's folder.
    const files::FileLocations& files() const { return files_; }
    void setDeviceList(const std::vector<std::string>& lines) override;
    void armInitialValueRefresh() override;
    bool starting() const override { return starting_; }
    bool postToMainThread(std::function<void()> work) override;

signals:
    void statusChanged(const QString& key, const QString& text);
    // The script-name panel: the full name or "-Empty Script-"; red while an encoded script is
    // loaded.
    void scriptPanelChanged(const QString& text, bool encoded);
    void deviceListChanged(const QStringList& lines);
    // Slave mode disables "Empty Script", "Reload", "Config Devices" and "Multi-Scripts".
    void slaveModeChanged(bool slave);
    // MINIMIZED: one second after the first start, hide the window to the notification area.
    void hideToTrayRequested();
    // Exit has stopped everything; the program may end.
    void exitFinished();

private:
    class HeadlessMessages;
    class AnnouncerFanOut;
    class OutputsFanOut;

    void initialise();
    void start();
    void runCompileStep();
    void compileFinished(bool started, bool crashed, int exitCode = 0);
    void loadAndFinishStart();
    void finishStart();
    void logUnknownTraceNames();
    void stopStart();
    void stopRunning();
    void cancelCompile();
    void onPoll();
    void onSecond();
    void onInitialValueRefresh();
    void tickOnce();
    void showSettingsInWindow();

    std::vector<std::string> settingsArguments_;
    std::string programDirectory_;
    files::FileLocations files_;
    std::string configFileName_;
    std::string scriptFileName_;
    Settings settings_;

    RuntimeLog log_;
    std::unique_ptr<HeadlessMessages> headlessMessages_;
    UserMessages* messages_ = nullptr;
    std::vector<RuntimePart*> parts_;
    std::unique_ptr<AnnouncerFanOut> announcers_;
    std::unique_ptr<OutputsFanOut> outputs_;

    Trace trace_;  // made before and freed after every Script that records into it
    int traceUsers_ = 0;
    std::vector<std::string> traceNames_;
    std::unique_ptr<Script> script_;
    std::atomic<Script*> scriptPointer_{nullptr};

    // Flags of the lifecycle (main thread), and the two requests other threads may set.
    bool starting_ = false;
    // The missing real-time right is logged once per program run, not at every start.
    bool tickPriorityLogged_ = false;
    bool emptyMode_ = false;
    bool compileFailed_ = false;
    // Why the last start runs no script (a failed or impossible compile); empty when it runs one.
    std::string noScriptReason_;
    bool afterReload_ = false;
    bool hiddenOnce_ = false;
    bool partsInitialised_ = false;
    bool exited_ = false;
    bool reloadAfterStart_ = false;
    std::atomic<bool> reloadRequested_{false};
    std::atomic<bool> exitRequested_{false};
    std::atomic<bool> emptyRequested_{false};

    QTimer startTimer_;
    QTimer pollTimer_;
    QTimer secondTimer_;
    QTimer refreshTimer_;
    QTimer compileTimeout_;
    TickThread tick_;
    QProcess* compiler_ = nullptr;
    std::string compileOutput_;
    std::string compileLog_;

    std::map<std::string, std::string, std::less<>> statuses_;
};

}  // namespace kivo
