// One of the runtime's two ZELP client links (#0, #1): mirrors the script's ZELP variables of
// this link with the variables of a remote ZELP server, both ways.
//
// A ZelpClientLink lives on the main thread (its socket's events, the retry tick and the start and
// end steps run there); send() is the one entry point that any thread may call, from inside
// set-variable with the variable lock held.
#pragma once

#include <QObject>
#include <QTcpSocket>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/reconnect_backoff.h"
#include "net/zelp_codec.h"

namespace kivo {

class Script;
struct TVariable;

struct ZelpClientLinkConfig {
    bool disabled = false;  // ZELPCLIENTn_DISABLE
    std::string host;       // ZELPCLIENTn_HOST
    int port = 0;           // ZELPCLIENTn_PORT
};

class ZelpClientLinkObserver {
public:
    virtual ~ZelpClientLinkObserver() = default;
    // Main thread.
    virtual void log(std::string_view line) = 0;
    // "Disabled", "Active - Not connected" or "Connected".
    virtual void linkStatus(int link, std::string_view status) = 0;
    // The link has connected and sent its subscription and initial values.
    virtual void linkConnected(int link) = 0;
};

inline constexpr std::string_view kLinkDisabled = "Disabled";
inline constexpr std::string_view kLinkNotConnected = "Active - Not connected";
inline constexpr std::string_view kLinkConnected = "Connected";

class ZelpClientLink : public QObject {
public:
    ZelpClientLink(int index, ZelpClientLinkObserver& observer, QObject* parent = nullptr);
    ~ZelpClientLink() override;

    int index() const { return index_; }

    // Configure, when the settings were read: host, port and the status; a start of the runtime
    // wants a connection unless the link is disabled.
    void configure(const ZelpClientLinkConfig& config);
    const ZelpClientLinkConfig& config() const { return config_; }

    // The script's variables of this link (its zelpLink0 or zelpLink1 list), in declaration
    // order; received values are applied to them. Cleared by end().
    void setLinkedVariables(Script& script, const std::vector<TVariable*>& linked);

    // The one-second tick makes the first connection attempt after configure(). After that the
    // link times its attempts itself: a failed attempt or a lost connection is followed by a
    // pause (ReconnectBackoff: 0.5 s doubling to 8 s, back to 0.5 s after a connection that
    // held), and an attempt without an answer for three seconds is given up.
    bool reconnectWanted() const { return reconnectWanted_; }
    void retryTick();
    // Failed attempts in a row since the last connection that held (tests, status).
    int failedAttempts() const { return backoff_.failures(); }

    // End, at reload and exit: "Arn.Fin:" without line end, then the socket is closed. No
    // variable of the table is referred to afterwards.
    void end();

    // Any thread: "Arn.Resp:<remote>=<value>:" CR LF when the link is connected; a change made
    // while the link is down is not kept.
    void send(int remoteNumber, int32_t value);

    bool isConnected() const { return connected_.load(); }
    // Lines the framing dropped because they grew past its bound (a misbehaving server).
    std::size_t droppedLines() const { return framer_.droppedLines(); }

private:
    struct Linked {
        TVariable* variable;
        int remoteNumber;
        std::optional<int32_t> initialValue;
    };

    enum class Phase { Idle, Attempting, Pausing, Connected };

    void attempt();
    void lost();
    void onTimer();
    void onConnected();
    void onDisconnected();
    void onError();
    void onReadyRead();
    void applyLine(const std::string& line);
    void flushOutbox();
    void closeSocket();

    const int index_;
    ZelpClientLinkObserver& observer_;
    QTcpSocket socket_;
    ZelpClientLinkConfig config_;
    bool reconnectWanted_ = false;
    Phase phase_ = Phase::Idle;
    QTimer timer_;  // the pause before the next attempt, or the bound of a pending one
    ReconnectBackoff backoff_;
    std::chrono::steady_clock::time_point connectedAt_;
    zelp::ClientFramer framer_;
    Script* script_ = nullptr;
    std::vector<Linked> linked_;
    bool badValueLogged_ = false;

    std::atomic<bool> connected_{false};
    std::mutex outboxMutex_;
    std::string outbox_;
};

}  // namespace kivo
