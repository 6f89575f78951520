// The console's ZELP connection: a non-blocking TCP client whose events run on the main thread.
// Connected, it subscribes (one line or ten, see ConsoleReceiver); received bytes go through the
// receiver into the table; a line that grows past the framing's bound ends the connection with an
// event line. A failed attempt reports why ("Connection refused", "Host not found").
//
// Owned by the console's window and used on the main thread only.
#pragma once

#include <QString>
#include <QTcpSocket>
#include <functional>
#include <string>

#include "tools/console/console_receiver.h"

namespace kivo::console {

class ConsoleClient {
public:
    enum class State { Disconnected, Connecting, Connected };
    // A change of state; `reason` says why an attempt failed (empty otherwise).
    using StateHandler = std::function<void(State, const QString& reason)>;
    // A line for the window's log about the connection (not a variable's change).
    using EventHandler = std::function<void(const QString& line)>;

    ConsoleClient(ConsoleTable& table, StateHandler onState, EventHandler onEvent);
    ~ConsoleClient();
    ConsoleClient(const ConsoleClient&) = delete;
    ConsoleClient& operator=(const ConsoleClient&) = delete;

    // Opens the connection unless one is open or being opened. A port text that is no number
    // 1 to 65535 fails at once with the reason.
    void open(const QString& host, const QString& portText);
    // While connected: "Arn.Fin:" without line end, then the close. While connecting: the
    // attempt is abandoned.
    void close();
    // While connected: "Arn.Resp:" + number + "=" + value + ":" CR LF, the fields as typed.
    // False when not connected.
    bool sendValue(const QString& numberText, const QString& valueText);

    // The subscription when the connection is made: one line (0 to 999) or all ten.
    void setFirstThousandOnly(bool on) { firstThousandOnly_ = on; }

    State state() const { return state_; }
    ConsoleReceiver& receiver() { return receiver_; }
    quint16 localPort() const { return socket_.localPort(); }

private:
    void onConnected();
    void onReadyRead();
    void onError();
    void finish();
    void write(const std::string& bytes);

    QTcpSocket socket_;
    ConsoleReceiver receiver_;
    StateHandler onState_;
    EventHandler onEvent_;
    State state_ = State::Disconnected;
    bool firstThousandOnly_ = false;
};

}  // namespace kivo::console
