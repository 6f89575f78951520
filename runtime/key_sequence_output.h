// The key-sequence table (entries 1 to 400 of the "#n" lines, translated when the settings are
// read) and the key thread that types them into the WINDOW window, or into the focused window
// when none has that title.
//
// set-variable hands a sequence number over with send(), under the variable lock, from any
// thread; the sequence is copied into a bounded queue and typed by the key thread, which owns the
// keyboard (an X connection or a virtual keyboard) from opening to closing. Finding, restoring
// and focusing a window and typing never hold up propagation. Each sequence releases what it
// pressed when it ends; at reload and exit the key thread also releases every key its keyboard
// still holds before it closes or reopens it, so nothing KIVO pressed stays down on the desktop.
//
// Owned by the program's SoundKeysPart; configure() and shutdown() run on the main thread while
// no script runs.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "core/hooks.h"
#include "platform/keys/keyboard_output.h"
#include "runtime/key_notation.h"
#include "runtime/settings.h"

namespace kivo {

class KeySequenceOutput {
public:
    // Opens the keyboard, on the key thread; nothing (with the reason) when there is none.
    using KeyboardFactory = std::function<std::unique_ptr<keys::KeyboardOutput>(std::string& why)>;
    // At most this many sequences wait to be typed; more are dropped with one log line.
    static constexpr std::size_t kQueueLimit = 64;

    KeySequenceOutput(KeyboardFactory factory, LogSink& log);
    ~KeySequenceOutput();
    KeySequenceOutput(const KeySequenceOutput&) = delete;
    KeySequenceOutput& operator=(const KeySequenceOutput&) = delete;

    // Initialise: translates the entries and takes the window title. When any entry is set, the
    // key thread starts and opens the keyboard at once, so that a virtual keyboard is known to
    // the desktop before the first sequence.
    void configure(const Settings& settings);
    // Queues sequence n (1 to 400); other numbers and empty entries do nothing. Any thread.
    void send(int n);
    // Drops the sequences not yet typed and releases the keys still down (reload).
    void clear();
    // Waits until every queued sequence has been typed; false when the time ran out.
    bool waitIdle(std::chrono::milliseconds timeout);
    // Ends the key thread and closes the keyboard, releasing the keys still down.
    void shutdown();

    const KeySequence& sequence(int n) const;
    // How many sequences have been typed on a keyboard since the output was made.
    int typedCount() const { return typed_; }
    const std::string& window() const { return window_; }

private:
    struct Job {
        int number = 0;
        KeySequence steps;
        std::string window;
    };
    void run();
    void type(const Job& job);
    void closeKeyboard();

    KeyboardFactory factory_;
    LogSink& log_;
    std::array<KeySequence, kKeySequenceCount + 1> table_{};
    std::string window_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Job> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    bool reopen_ = false;   // open the keyboard again (configure)
    bool release_ = false;  // release the keys still down (reload)
    bool dropLogged_ = false;
    std::thread thread_;
    std::atomic<int> typed_{0};

    // Key thread only.
    std::unique_ptr<keys::KeyboardOutput> keyboard_;
    std::string lastMissingTitle_;
    std::set<int> missingLogged_;
};

}  // namespace kivo
