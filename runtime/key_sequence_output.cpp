/*
 * Types numbered key sequences on a thread of its own, so that callers only queue work. Callers
 * set flags or add jobs under mutex_ and signal wake_; run() takes one piece of work at a time and
 * drops the lock while it uses the keyboard. idle_ tells waiters when nothing is left. The table
 * and the window title are written by configure() outside the lock, so it must not overlap send().
 */
#include "runtime/key_sequence_output.h"

#include <algorithm>

namespace kivo {

KeySequenceOutput::KeySequenceOutput(KeyboardFactory factory, LogSink& log)
    : factory_(std::move(factory)), log_(log) {}

KeySequenceOutput::~KeySequenceOutput() {
    shutdown();
}

void KeySequenceOutput::configure(const Settings& settings) {
    bool any = false;
    for (int n = 1; n <= kKeySequenceCount; ++n) {
        table_[n] = translateKeyNotation(settings.keySequences[n]);
        any = any || !table_[n].empty();
    }
    window_ = settings.window;
    std::lock_guard lock(mutex_);
    queue_.clear();
    dropLogged_ = false;
    // Without entries no thread is started, and a thread already running keeps its keyboard.
    if (!any) return;
    reopen_ = true;
    // After shutdown() the joined thread is no longer joinable, so a later configure() starts a
    // new one.
    if (!thread_.joinable()) {
        stopping_ = false;
        thread_ = std::thread([this] { run(); });
    }
    wake_.notify_one();
}

const KeySequence& KeySequenceOutput::sequence(int n) const {
    static const KeySequence kNone;
    return n >= 1 && n <= kKeySequenceCount ? table_[n] : kNone;
}

void KeySequenceOutput::send(int n) {
    if (n < 1 || n > kKeySequenceCount || table_[n].empty()) return;
    std::lock_guard lock(mutex_);
    if (!thread_.joinable() || stopping_) return;
    // The job being typed has already left the queue and does not count. The drop is logged once
    // until the next configure().
    if (queue_.size() >= kQueueLimit) {
        if (!dropLogged_) {
            dropLogged_ = true;
            log_.log("Key sequence " + std::to_string(n) + " dropped: " +
                     std::to_string(kQueueLimit) + " key sequences are waiting to be typed");
        }
        return;
    }
    // The job carries its own steps and title, so a later configure() cannot change it while it is
    // being typed.
    queue_.push_back(Job{n, table_[n], window_});
    wake_.notify_one();
}

void KeySequenceOutput::clear() {
    std::lock_guard lock(mutex_);
    queue_.clear();
    // A sequence already being typed runs to its end; the release follows it.
    if (thread_.joinable() && !stopping_) {
        release_ = true;
        wake_.notify_one();
    }
    idle_.notify_all();
}

bool KeySequenceOutput::waitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, timeout,
                          [this] { return queue_.empty() && !busy_ && !reopen_ && !release_; });
}

void KeySequenceOutput::shutdown() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
        wake_.notify_one();
    }
    // Joined without the lock, since run() must take the mutex again to see stopping_.
    if (thread_.joinable()) thread_.join();
}

void KeySequenceOutput::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || reopen_ || release_ || !queue_.empty(); });
        if (stopping_) break;
        busy_ = true;
        if (release_) {
            // Cleared before unlocking, so that a request arriving during the release is kept for
            // the next round. The same holds for reopen_, which is served before any job, so that
            // jobs queued after configure() find the new keyboard.
            release_ = false;
            lock.unlock();
            if (keyboard_) keyboard_->releaseHeld();
            lock.lock();
        } else if (reopen_) {
            // Opened again at every Initialise, so that a display that appeared since is used.
            reopen_ = false;
            lock.unlock();
            closeKeyboard();
            missingLogged_.clear();
            lastMissingTitle_.clear();
            std::string why;
            keyboard_ = factory_(why);
            log_.log(keyboard_ ? "Key sequences are typed on the " + keyboard_->description()
                               : "Key sequences are not typed: " + why +
                                     " (see \"Key sequences\" in the README)");
            lock.lock();
        } else {
            Job job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            type(job);
            lock.lock();
        }
        busy_ = false;
        if (queue_.empty()) idle_.notify_all();
    }
    busy_ = false;
    release_ = false;
    lock.unlock();
    closeKeyboard();
    idle_.notify_all();
}

void KeySequenceOutput::closeKeyboard() {
    // Every keyboard releases its keys when it closes; done here as well, so that no keyboard
    // can forget it.
    if (keyboard_) keyboard_->releaseHeld();
    keyboard_.reset();
}

void KeySequenceOutput::type(const Job& job) {
    // A lost keyboard is dropped and reported once; later jobs are then discarded without a
    // message until a reopen.
    if (keyboard_ && !keyboard_->usable()) {
        log_.log("Key sequences: the " + keyboard_->description() +
                 " went away; key sequences are not typed until the next reload");
        keyboard_.reset();
    }
    if (!keyboard_) return;
    keyboard_->beginSequence();
    if (!job.window.empty() && !keyboard_->activateWindow(job.window)) {
        // One line per missing title, not per sequence. Finding the window, or having no title to
        // look for, clears the memory, so a later loss is logged again.
        if (lastMissingTitle_ != job.window) {
            lastMissingTitle_ = job.window;
            log_.log("Key sequences: no window is titled \"" + job.window +
                     "\"; the keys go to the focused window");
        }
    } else {
        lastMissingTitle_.clear();
    }
    const TypingResult result = typeKeySequence(job.steps, *keyboard_);
    ++typed_;
    // insert() reports true only for a number not yet in the set, so each sequence logs its
    // missing keys once per opened keyboard.
    if (!result.missing.empty() && missingLogged_.insert(job.number).second) {
        log_.log("Key sequence " + std::to_string(job.number) + ": the keyboard has no key for " +
                 result.missing);
    }
}

}  // namespace kivo
