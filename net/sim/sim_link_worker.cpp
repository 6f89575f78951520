#include "net/sim/sim_link_worker.h"

namespace kivo::sim {

SimLinkWorker::SimLinkWorker(SimTransportFactory factory, OffsetClient::Sleeper sleeper)
    : factory_(std::move(factory)), sleeper_(std::move(sleeper)) {
    thread_ = std::thread([this] { run(); });
}

SimLinkWorker::~SimLinkWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        abort_.raise();
    }
    wake_.notify_all();
    thread_.join();
    if (client_) client_->close();
}

void SimLinkWorker::setResultNotifier(std::function<void()> notify) {
    std::lock_guard lock(mutex_);
    notify_ = std::move(notify);
}

void SimLinkWorker::reconfigure(OffsetClientOptions options) {
    {
        std::lock_guard lock(mutex_);
        options_ = std::move(options);
        ++generation_;
        waiting_.reset();
        results_.clear();
        // Raised under the lock, so that it always concerns work of an older generation.
        abort_.raise();
    }
    wake_.notify_all();
}

void SimLinkWorker::close() {
    {
        std::lock_guard lock(mutex_);
        ++generation_;
        waiting_.reset();
        results_.clear();
        abort_.raise();
    }
    wake_.notify_all();
}

bool SimLinkWorker::submit(SimCycle cycle) {
    {
        std::lock_guard lock(mutex_);
        if (waiting_ || stopping_) return false;
        waiting_ = std::move(cycle);
    }
    wake_.notify_all();
    return true;
}

bool SimLinkWorker::busy() const {
    std::lock_guard lock(mutex_);
    return running_ || waiting_.has_value() || clientGeneration_ != generation_;
}

std::optional<SimCycleResult> SimLinkWorker::takeResult() {
    std::lock_guard lock(mutex_);
    if (results_.empty()) return std::nullopt;
    SimCycleResult r = std::move(results_.front());
    results_.pop_front();
    return r;
}

bool SimLinkWorker::waitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, timeout, [this] {
        return !running_ && !waiting_ && clientGeneration_ == generation_;
    });
}

// Takes up a close or new settings: the client is closed (and made anew) on this thread, the
// only one that uses it.
void SimLinkWorker::restart(std::unique_lock<std::mutex>& lock) {
    std::optional<OffsetClientOptions> options = std::move(options_);
    options_.reset();
    clientGeneration_ = generation_;
    abort_.clear();
    lock.unlock();
    if (client_) client_->close();
    linkOpen_ = false;
    if (options) {
        options->abort = &abort_;
        client_ = std::make_unique<OffsetClient>(std::move(*options), factory_, sleeper_);
    }
    lock.lock();
}

void SimLinkWorker::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] {
            return stopping_ || waiting_.has_value() || clientGeneration_ != generation_;
        });
        if (stopping_) return;
        if (clientGeneration_ != generation_) {
            restart(lock);
            idle_.notify_all();
            continue;
        }
        SimCycle cycle = std::move(*waiting_);
        waiting_.reset();
        running_ = true;
        const std::uint64_t generation = generation_;
        abort_.clear();
        lock.unlock();

        std::optional<SimCycleResult> result;
        if (client_) result = work(cycle);

        lock.lock();
        running_ = false;
        // A result of an older generation concerns lists and a link that are gone.
        const bool current = generation == generation_ && result.has_value();
        if (current) results_.push_back(std::move(*result));
        std::function<void()> notify = current ? notify_ : nullptr;
        idle_.notify_all();
        if (notify) {
            lock.unlock();
            notify();
            lock.lock();
        }
    }
}

SimCycleResult SimLinkWorker::work(const SimCycle& cycle) {
    SimCycleResult result;
    if (cycle.connect) connect(result);
    if (linkOpen_) {
        writePhase(cycle, result);
        if (linkOpen_) readPhase(cycle, result);
    } else {
        result.unsent = cycle.writes;
    }
    if (!linkOpen_ && cycle.connectIfLost) connect(result);
    result.open = linkOpen_;
    return result;
}

void SimLinkWorker::connect(SimCycleResult& result) {
    if (!linkOpen_) client_->close();
    const SimResult r = client_->open(0);
    result.connected = r;
    linkOpen_ = r == SimResult::Ok;
    if (linkOpen_) {
        result.simulatorVersion = client_->simulatorVersion();
        result.moduleVersion = client_->moduleVersion();
    }
}

void SimLinkWorker::fail(SimCycleResult& result, SimResult r) {
    if (!linkOpen_) return;  // the first failure of the cycle is the one reported
    linkOpen_ = false;
    result.failure = r;
    result.serverError = client_->lastServerError();
}

void SimLinkWorker::writePhase(const SimCycle& cycle, SimCycleResult& result) {
    bool serverAway = false;
    for (const SimCycle::Write& w : cycle.writes) {
        // Once an exchange of this cycle timed out or failed, the remaining values are not sent
        // (each would wait through all the tries again); they go back to the link as unsent,
        // like the one that failed. A refused request (bad data) concerns only its own variable,
        // so the others are still attempted after it.
        if (serverAway) {
            result.unsent.push_back(w);
            continue;
        }
        SimResult r = client_->write(w.offset, w.length, w.bytes.data());
        if (r == SimResult::Ok) r = client_->process();
        if (r == SimResult::Ok) continue;
        fail(result, r);
        serverAway =
            r == SimResult::TimedOut || r == SimResult::SendFailed || r == SimResult::NotOpen;
        if (serverAway) result.unsent.push_back(w);
    }
}

void SimLinkWorker::readPhase(const SimCycle& cycle, SimCycleResult& result) {
    if (cycle.reads.empty()) return;
    result.readBytes.assign(cycle.reads.size(), {});
    SimResult r = SimResult::Ok;
    bool queued = false;
    for (std::size_t i = 0; i < cycle.reads.size(); ++i) {
        const SimCycle::Read& e = cycle.reads[i];
        r = client_->read(e.offset, e.length, result.readBytes[i].data());
        if (r == SimResult::QueueFull && queued) {
            // More reads than one exchange can carry: send what is queued and go on.
            r = client_->process();
            queued = false;
            if (r == SimResult::Ok)
                r = client_->read(e.offset, e.length, result.readBytes[i].data());
        }
        if (r != SimResult::Ok) break;
        queued = true;
    }
    if (r == SimResult::Ok && queued) r = client_->process();
    if (r != SimResult::Ok) {
        fail(result, r);
        return;
    }
    result.readsDone = true;
}

}  // namespace kivo::sim
