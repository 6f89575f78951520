#include "runtime/runtime.h"

#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "core/log_text.h"
#include "core/script_loader.h"
#include "runtime/compile_step.h"

namespace kivo {

namespace {

// A compiler that has not ended after this long is stopped and the compile counts as failed,
// so that a hung compiler cannot keep the runtime in "starting" for ever.
constexpr int kCompileTimeoutMs = 120000;

QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

}  // namespace

// Messages without a window: standard error and the log.
class Runtime::HeadlessMessages : public UserMessages {
public:
    explicit HeadlessMessages(LogSink& log) : log_(log) {}
    void show(Icon, std::string_view caption, std::string_view text) override {
        std::string line = std::string(caption) + ": " + std::string(text);
        if (output) {
            output(line);
        } else {
            std::fprintf(stderr, "%s\n", line.c_str());
            std::fflush(stderr);
        }
        log_.log("[" + std::string(caption) + "] " + std::string(text));
    }
    std::function<void(const std::string&)> output;

private:
    LogSink& log_;
};

// The Script has one announcer and one set of link outputs; several parts may serve them.
class Runtime::AnnouncerFanOut : public Announcer {
public:
    std::vector<Announcer*> targets;
    void announce(const TVariable& v, int32_t value) override {
        for (Announcer* a : targets)
            a->announce(v, value);
    }
};

class Runtime::OutputsFanOut : public LinkOutputs {
public:
    std::vector<LinkOutputs*> targets;
    void sendToZelpLink(int link, int remoteNumber, int32_t value) override {
        for (LinkOutputs* o : targets)
            o->sendToZelpLink(link, remoteNumber, value);
    }
    void soundOutput(int soundNumber, bool stop) override {
        for (LinkOutputs* o : targets)
            o->soundOutput(soundNumber, stop);
    }
    void setSound(int soundNumber, int frequency, int volume, int pan) override {
        for (LinkOutputs* o : targets)
            o->setSound(soundNumber, frequency, volume, pan);
    }
    void keySequence(int sequenceNumber) override {
        for (LinkOutputs* o : targets)
            o->keySequence(sequenceNumber);
    }
};

Runtime::Runtime(std::vector<std::string> settingsArguments, std::string programDirectory,
                 QObject* parent)
    : QObject(parent),
      settingsArguments_(std::move(settingsArguments)),
      programDirectory_(std::move(programDirectory)),
      files_(programDirectory_),
      headlessMessages_(std::make_unique<HeadlessMessages>(log_)),
      messages_(headlessMessages_.get()),
      announcers_(std::make_unique<AnnouncerFanOut>()),
      outputs_(std::make_unique<OutputsFanOut>()) {
    startTimer_.setSingleShot(true);
    refreshTimer_.setSingleShot(true);
    compileTimeout_.setSingleShot(true);
    connect(&startTimer_, &QTimer::timeout, this, [this] {
        // Cards still being set up (boards answering) are waited for, so that the script's
        // links find them.
        for (RuntimePart* p : parts_) {
            if (p->holdsStart()) {
                startTimer_.start(100);
                return;
            }
        }
        start();
    });
    connect(&pollTimer_, &QTimer::timeout, this, &Runtime::onPoll);
    connect(&secondTimer_, &QTimer::timeout, this, &Runtime::onSecond);
    connect(&refreshTimer_, &QTimer::timeout, this, &Runtime::onInitialValueRefresh);
    connect(&compileTimeout_, &QTimer::timeout, this, [this] {
        if (!compiler_) return;
        log_.log("The compiler did not end within " + std::to_string(kCompileTimeoutMs / 1000) +
                 " s and was stopped");
        compiler_->kill();
    });
}

Runtime::~Runtime() {
    if (!exited_) {
        // An owner that never called exit(): stop the tick and free the table, nothing else.
        tick_.stop();
        cancelCompile();
        scriptPointer_ = nullptr;
        script_.reset();
    }
}

void Runtime::addPart(RuntimePart* part) {
    if (part) parts_.push_back(part);
}

void Runtime::setMessageOutput(std::function<void(const std::string&)> output) {
    headlessMessages_->output = std::move(output);
}

void Runtime::setUserMessages(UserMessages* messages) {
    messages_ = messages ? messages : headlessMessages_.get();
}

void Runtime::programStart() {
    // A settings file that is not named is kivo.ini beside the program. An installed program's
    // folder holds no settings, so there it is the kivo.ini that the file location rule picks
    // (the current folder's, else the user's). A named file is used even when it does not
    // exist: reading it then stops the start with a message naming it, where taking another
    // kivo.ini would run a cockpit on settings nobody asked for.
    std::string settingsFolder = programDirectory_;
    if (files_.installed()) {
        std::error_code ec;
        settingsFolder =
            files_.runtimeSettingsFile(std::filesystem::current_path(ec)).parent_path().string();
    }
    configFileName_ = locateSettingsFile(settingsArguments_, settingsFolder);
    log_.log(std::string("Welcome to KIVO ") + kVersionText);
    log_.log("Starting KIVO");
    initialise();
}

// --- Initialise -------------------------------------------------------------------------------

void Runtime::initialise() {
    compileFailed_ = false;
    noScriptReason_.clear();
    emit scriptPanelChanged(q(emptyMode_ ? std::string(kEmptyScriptText) : std::string()), false);

    log_.log("Loading KIVO config .INI :");
    log_.log(configFileName_);
    Settings fresh;
    SettingsReadResult read = readSettingsFile(configFileName_, settings_, fresh);
    if (!read.ok) {
        // The start stops here; the window stays open so that the file can be fixed and reloaded.
        // Without a window the message itself already goes to the log.
        if (messages_ != headlessMessages_.get()) log_.log(read.error);
        messages_->show(UserMessages::Icon::Error, "Error", read.error);
        log_.log("KIVO not started: correct " + configFileName_ + " and reload");
        starting_ = false;
        return;
    }
    settings_ = std::move(fresh);
    scriptFileName_ = settings_.configFile;

    if (settings_.vdevicesSlave) {
        emptyMode_ = true;
        settings_.fsuipcDisable = true;
        settings_.zelpClient0Disable = true;
        settings_.zelpClient1Disable = true;
    }
    emit slaveModeChanged(settings_.vdevicesSlave);
    showSettingsInWindow();

    if (settings_.zelcardDisable) {
        setStatusText("cards.status", "Disabled");
    } else {
        log_.log("Initializing Zelcard Module");
    }
    for (RuntimePart* p : parts_)
        p->initialise(*this);
    partsInitialised_ = true;

    startTimer_.start(settings_.vdevicesEnable ? std::max(0, settings_.vdevicesWait) : 100);
    starting_ = true;
}

void Runtime::showSettingsInWindow() {
    const Settings& s = settings_;
    auto linkStatus = [](bool off) { return off ? "Disabled" : "Active - Not connected"; };
    setStatusText("fsuipc.status", linkStatus(s.fsuipcDisable));
    setStatusText("client0.status", linkStatus(s.zelpClient0Disable));
    setStatusText("client1.status", linkStatus(s.zelpClient1Disable));
    setStatusText("client0.host", s.zelpClient0Host);
    setStatusText("client0.port", std::to_string(s.zelpClient0Port));
    setStatusText("client1.host", s.zelpClient1Host);
    setStatusText("client1.port", std::to_string(s.zelpClient1Port));
    setStatusText("zelp.port", std::to_string(s.zelpPort));
    setStatusText("cards.disabled", s.zelcardDisable ? "Disabled" : "");
    if (s.canbusDisable) setStatusText("canbus.status", "Disabled");
    setStatusText("canbus.host", s.canbusHost);
    setStatusText("canbus.port", std::to_string(s.canbusPort));
    setStatusText("canbus.rport", std::to_string(s.canbusRport));
    setStatusText("canbus.net", std::to_string(s.canbusNet));
    emit scriptPanelChanged(
        q(emptyMode_ ? std::string(kEmptyScriptText) : scriptFullName(s.configFile)), false);
}

// --- Start ------------------------------------------------------------------------------------

void Runtime::start() {
    log_.log("CARGA VAR");
    script_ = std::make_unique<Script>();
    script_->setLog(&log_);
    announcers_->targets.clear();
    outputs_->targets.clear();
    for (RuntimePart* p : parts_) {
        if (Announcer* a = p->announcer()) announcers_->targets.push_back(a);
        if (LinkOutputs* o = p->linkOutputs()) outputs_->targets.push_back(o);
    }
    script_->setAnnouncer(announcers_.get());
    script_->setLinkOutputs(outputs_.get());
    script_->setTrace(traceUsers_ > 0 ? &trace_ : nullptr);
    script_->cardsEnabled = !settings_.zelcardDisable;
    script_->toggleDelayTicks = settings_.toggleDelay;
    scriptPointer_ = script_.get();

    if (emptyMode_) {
        log_.log("Running -Empty Script-");
        // No script binds to the cards, yet they are served all the same (a slave's cards that
        // its master drives, a card tried from the monitor): the device layer is given the
        // table, and with it the script learns whether an expansion card is there.
        for (RuntimePart* p : parts_) {
            if (p->cardDirectory()) break;
        }
        finishStart();
    } else if (needsCompile(scriptFileName_)) {
        runCompileStep();  // continues in compileFinished()
    } else {
        loadAndFinishStart();
    }
}

void Runtime::runCompileStep() {
    const std::string source = scriptFullName(scriptFileName_);
    log_.log("Launch Compiler, file :");
    log_.log(source);
    compileOutput_ = compileOutputName(scriptFileName_);
    compileLog_ = files_.stateFile("kivo.log").string();
    // A log left by an earlier failed run must not be taken for this run's result.
    std::error_code ec;
    std::filesystem::remove(compileLog_, ec);

    compiler_ = new QProcess(this);
    // The compiler's error lines also come back through its log file, which is what the log
    // shows; its standard error is kept only to explain a compiler that ended without one.
    compiler_->setStandardOutputFile(QProcess::nullDevice());
    connect(compiler_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        compileFinished(true, status == QProcess::CrashExit, code);
    });
    connect(compiler_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) compileFinished(false, false);
    });
    // "None" stands in the program-name position: the compiler's own arguments are three.
    compiler_->start(q(programDirectory_ + "/kivo_compiler"),
                     QStringList{q(source), q(compileOutput_), q(compileLog_)});
    compileTimeout_.start(kCompileTimeoutMs);
}

void Runtime::compileFinished(bool started, bool crashed, int exitCode) {
    if (!compiler_) return;
    compileTimeout_.stop();
    compiler_->disconnect(this);
    compiler_->deleteLater();
    const QString errorOutput =
        started ? QString::fromLocal8Bit(compiler_->readAllStandardError()) : QString();
    compiler_ = nullptr;

    const std::string source = scriptFullName(scriptFileName_);
    if (!started) {
        // Nothing was compiled, so nothing is loaded: an older output file would be stale.
        compileFailed_ = true;
        messages_->show(UserMessages::Icon::Warning, "Error", "Couldn't execute compiler");
        log_.log("Cannot Execute Compiler !!");
        noScriptReason_ = "kivo_compiler could not be started from " + programDirectory_ +
                          " to compile " + source;
    } else if (crashed) {
        compileFailed_ = true;
        log_.log("The compiler ended abnormally");
        for (const QString& line : errorOutput.split('\n', Qt::SkipEmptyParts))
            log_.log(line.toStdString());
        log_.log("* COMPILATION ERROR*");
        noScriptReason_ = "kivo_compiler ended abnormally while compiling " + source;
    } else if (!QFileInfo::exists(q(compileLog_)) && exitCode == 0) {
        log_.log("File compiled !");
        scriptFileName_ = compileOutput_;
    } else {
        // A log, or a failure status without one (the log could not be written): either way
        // the output is not this source's script, and an older one beside it must not run.
        compileFailed_ = true;
        // The compiler quotes source lines; they are shown safely, like any outside text.
        if (QFileInfo::exists(q(compileLog_))) {
            for (const std::string& line : compileLogMessages(compileLog_))
                log_.log(logText(line, 1000));
        } else {
            log_.log("The compiler ended with status " + std::to_string(exitCode) +
                     " and left no log " + compileLog_);
            for (const QString& line : errorOutput.split('\n', Qt::SkipEmptyParts))
                log_.log(logText(line.toStdString(), 1000));
        }
        log_.log("* COMPILATION ERROR*");
        // One line that names the file and the line of the first error, for a reader who sees
        // only the end of the log.
        std::string where = " (the lines above name the error)";
        if (auto error = firstCompileError(errorOutput.toStdString(), source)) {
            where = (error->line > 0 ? " at line " + std::to_string(error->line) + ": " : ": ") +
                    logText(error->text, 1000);
        }
        noScriptReason_ =
            "the compilation of " + source + " failed" + where + "; correct it and reload";
    }
    loadAndFinishStart();
}

void Runtime::loadAndFinishStart() {
    if (!compileFailed_) {
        CardDirectory* cards = nullptr;
        for (RuntimePart* p : parts_) {
            if ((cards = p->cardDirectory())) break;
        }
        LoadResult loaded = loadScript(*script_, scriptFileName_, messages_, cards);
        emit scriptPanelChanged(q(scriptFullName(scriptFileName_)), loaded.encoded());
        if (loaded.stopsStart()) {
            log_.log("KIVO not started: the script " + scriptFileName_ + " did not load");
            stopStart();
            return;
        }
        if (loaded.status == LoadStatus::FileError) {
            // Nothing was loaded (a named pipe or a device is refused unread): the runtime runs
            // with no variables in use, and the log says so instead of "Script started".
            noScriptReason_ = "the script " + scriptFullName(scriptFileName_) +
                              " could not be read (" + loaded.error + "); correct it and reload";
        }
    }
    finishStart();
}

void Runtime::finishStart() {
    if (traceUsers_ > 0) trace_.setVariableNames(script_->variableNames());
    if (!traceNames_.empty()) logUnknownTraceNames();
    applyInitialValues(*script_);

    setStatusText("cards.version", kCardVersionText);
    if (settings_.zelcardDisable) {
        setStatusText("cards.status", "Disabled");
    } else if (script_->devicesReady) {
        setStatusText("cards.status", "Running");
        script_->cardInputProcessing = true;
    } else {
        setStatusText("cards.status", "Stopped");
    }
    for (RuntimePart* p : parts_)
        p->scriptStarted(*this, *script_);

    pollTimer_.start(settings_.fsuipcRefresh > 0 ? settings_.fsuipcRefresh : 1000);
    script_->scriptStarted = true;
    secondTimer_.start(1000);
    tick_.start([this] { tickOnce(); }, TickPriority::RealTime);
    if (!tick_.realtime() && !tickPriorityLogged_) {
        tickPriorityLogged_ = true;
        log_.log(
            "No right to real-time priority: the 10 ms tick may run late while the PC is busy");
    }
    starting_ = false;
    if (noScriptReason_.empty()) {
        log_.log("Script started");
    } else {
        // The timers and servers run, but with an empty table: say so rather than "started".
        log_.log("No script is running: " + noScriptReason_);
        emit scriptPanelChanged(
            q(scriptFullName(scriptFileName_) + "  -  NOT RUNNING: " +
              (compileFailed_ ? "the compilation failed" : "the script could not be read")),
            false);
    }
    // A reload asked for while the start was in progress: the one-second timer does it.
    if (std::exchange(reloadAfterStart_, false)) requestReload();
}

void Runtime::stopStart() {
    starting_ = false;
    if (std::exchange(reloadAfterStart_, false)) {
        QTimer::singleShot(0, this, [this] {
            if (!starting_ && !scriptIsStarted()) reload();
        });
    }
}

void Runtime::tickOnce() {
    // The Script outlives the tick thread: Reload and Exit stop the thread before freeing it.
    Script* s = script_.get();
    if (!s) return;
    if (s->scriptStarted) s->tickTimedWork();
    for (RuntimePart* p : parts_)
        p->tick(*s);
}

// --- Timers -----------------------------------------------------------------------------------

void Runtime::onPoll() {
    for (RuntimePart* p : parts_)
        p->poll(*this);
}

void Runtime::onSecond() {
    if (reloadRequested_.exchange(false)) {
        afterReload_ = true;
        reload();
        return;
    }
    if (exitRequested_.exchange(false)) {
        exit();
        return;
    }
    if (emptyRequested_.exchange(false)) {
        afterReload_ = true;
        emptyScriptButton();
        return;
    }
    if (settings_.minimized && !afterReload_ && !hiddenOnce_) {
        hiddenOnce_ = true;
        emit hideToTrayRequested();
    }
    for (RuntimePart* p : parts_)
        p->everySecond(*this);
}

void Runtime::armInitialValueRefresh() {
    refreshTimer_.start(std::max(0, settings_.zelpIniDelay));
}

void Runtime::onInitialValueRefresh() {
    Script* s = script_.get();
    if (!s) return;
    std::lock_guard lock(s->variableLock());
    for (Tnodo* n = s->list().first; n; n = n->nextSibling) {
        const VariableRecord* def = n->variable;
        if (!def) continue;
        TVariable* v = s->variable(def->number);
        if (!v || v->node != n) continue;  // a later record of the same number owns the slot
        v->lastPropagated = kNeverPropagated;
        const auto kind = static_cast<LinkKind>(def->linkKind);
        if ((kind == LinkKind::None || kind == LinkKind::FsuipcOut || kind == LinkKind::Zelp) &&
            def->hasInitialValue) {
            s->setVariable(*v, def->initialValue, ChangeSource::initialRefresh());
        } else if (kind == LinkKind::ZelcardSw || kind == LinkKind::ZelcardAnalogic) {
            s->setVariable(*v, v->value, ChangeSource::initialRefresh());
        }
    }
}

// --- Reload, Empty Script, Exit ---------------------------------------------------------------

void Runtime::reloadButton() {
    if (starting_ || exited_) return;
    emptyMode_ = false;
    reload();
}

void Runtime::emptyScriptButton() {
    if (exited_) return;
    emptyMode_ = true;
    reload();
}

void Runtime::reloadSignal() {
    if (exited_) return;
    if (scriptIsStarted()) {
        requestReload();
    } else if (starting_) {
        reloadAfterStart_ = true;
    } else {
        reload();
    }
}

void Runtime::reloadLeavingEmptyMode() {
    if (exited_) return;
    emptyMode_ = false;
    reload();
}

void Runtime::stopRunning() {
    cancelCompile();
    tick_.stop();
    startTimer_.stop();
    pollTimer_.stop();
    secondTimer_.stop();
    refreshTimer_.stop();
    if (script_) {
        script_->scriptStarted = false;
        script_->cardInputProcessing = false;
    }
}

void Runtime::reload() {
    if (exited_) return;
    reloadAfterStart_ = false;
    log_.log("*RELOADING KIVO*");
    stopRunning();
    if (partsInitialised_) {
        for (auto it = parts_.rbegin(); it != parts_.rend(); ++it)
            (*it)->disconnect(*this);
        for (auto it = parts_.rbegin(); it != parts_.rend(); ++it)
            (*it)->stop(*this);
        partsInitialised_ = false;
    }
    // Nothing refers to the table any more: the tick has ended and every part has stopped.
    scriptPointer_ = nullptr;
    script_.reset();
    settings_.deviceLines.clear();
    afterReload_ = true;
    starting_ = false;
    initialise();
}

void Runtime::exit() {
    if (exited_) return;
    exited_ = true;
    startTimer_.stop();
    pollTimer_.stop();
    secondTimer_.stop();
    refreshTimer_.stop();
    cancelCompile();
    if (script_) {
        script_->cardInputProcessing = false;
        script_->scriptStarted = false;
    }
    if (partsInitialised_) {
        for (auto it = parts_.rbegin(); it != parts_.rend(); ++it)
            (*it)->disconnect(*this);
    }
    tick_.stop();
    if (partsInitialised_) {
        for (auto it = parts_.rbegin(); it != parts_.rend(); ++it)
            (*it)->stop(*this);
        partsInitialised_ = false;
    }
    for (auto it = parts_.rbegin(); it != parts_.rend(); ++it)
        (*it)->shutdown(*this);
    scriptPointer_ = nullptr;
    script_.reset();
    starting_ = false;
    trace_.flush();
    log_.log("KIVO stopped");
    emit exitFinished();
}

void Runtime::cancelCompile() {
    if (!compiler_) return;
    compileTimeout_.stop();
    compiler_->disconnect(this);
    compiler_->kill();
    compiler_->waitForFinished(2000);
    delete compiler_;
    compiler_ = nullptr;
}

void Runtime::logUnknownTraceNames() {
    std::vector<std::string> known = script_->variableNames();
    for (std::string& name : known)
        for (char& c : name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& wanted : traceNames_) {
        if (std::find(known.begin(), known.end(), wanted) != known.end()) continue;
        log_.log("Trace: " + logText(wanted) + " is no variable name of the script " +
                 scriptFullName(scriptFileName_) + "; it selects nothing");
    }
}

void Runtime::addTraceUser() {
    if (traceUsers_++ > 0) return;
    if (!script_) return;
    trace_.setVariableNames(script_->variableNames());
    script_->setTrace(&trace_);
}

void Runtime::removeTraceUser() {
    if (traceUsers_ == 0 || --traceUsers_ > 0) return;
    if (script_) script_->setTrace(nullptr);
}

void Runtime::command(std::string_view name) {
    for (RuntimePart* p : parts_)
        p->command(*this, name);
}

// --- Window texts -----------------------------------------------------------------------------

void Runtime::setStatusText(std::string_view key, std::string_view text) {
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, k = std::string(key), t = std::string(text)] { setStatusText(k, t); },
            Qt::QueuedConnection);
        return;
    }
    statuses_[std::string(key)] = std::string(text);
    emit statusChanged(q(key), q(text));
}

bool Runtime::postToMainThread(std::function<void()> work) {
    return QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

std::string Runtime::statusText(const std::string& key) const {
    auto it = statuses_.find(key);
    return it == statuses_.end() ? std::string() : it->second;
}

void Runtime::setDeviceList(const std::vector<std::string>& lines) {
    QStringList list;
    for (const std::string& l : lines)
        list << q(l);
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, list] { emit deviceListChanged(list); }, Qt::QueuedConnection);
        return;
    }
    emit deviceListChanged(list);
}

}  // namespace kivo
