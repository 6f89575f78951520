// The xplane-udp back end: subscribes to every variable the offsets read with RREF requests
// (the variable's number is the request's index, the cycle rate its frequency), hands on the
// values of the RREF replies, writes with DREF and fires commands with CMND.
//
// X-Plane takes a limited number of requests per frame, so subscriptions go out in bursts of
// 100 at most, 100 ms apart. Subscriptions do not survive an X-Plane restart or an aircraft
// change; after 3 s without a reply every subscription is sent again. stop() unsubscribes
// (frequency 0) every index, so X-Plane does not keep sending to a bridge that has gone.
//
// Logic only, on the bridge's thread: datagrams come in through received(), go out through the
// sender.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "net/simbridge/log_limiter.h"
#include "net/simbridge/sim_backend.h"

namespace kivo::simbridge {

class XPlaneBackend : public SimBackend {
public:
    using Sender = std::function<void(std::span<const std::uint8_t> datagram)>;
    static constexpr std::size_t kRequestsPerBurst = 100;
    static constexpr std::chrono::milliseconds kBurstPause{100};
    static constexpr std::chrono::seconds kSilence{3};

    XPlaneBackend(std::vector<SimVariable> variables, int frequency, Sender send,
                  BackendEvents events);

    // A datagram from the simulator's address.
    void received(std::span<const std::uint8_t> datagram, Clock::time_point now);

    void tick(Clock::time_point now) override;
    void write(std::size_t variable, double value, Clock::time_point now) override;
    void fire(std::size_t variable, Clock::time_point now) override;
    void stop(const std::function<void()>& pause) override;

    // Every subscription has been sent and replies are arriving.
    bool receiving() const { return receiving_; }
    std::size_t subscriptionsSent() const { return next_; }

private:
    void sendBurst(std::int32_t frequency, Clock::time_point now);

    std::vector<SimVariable> variables_;
    std::vector<std::size_t> subscribed_;  // variables with read set, in request order
    int frequency_;
    Sender send_;
    BackendEvents events_;
    std::size_t next_ = 0;  // next subscription to send
    bool started_ = false;
    Clock::time_point lastBurst_{};
    Clock::time_point lastReply_{};
    Clock::time_point allSent_{};
    bool receiving_ = false;
    bool waitingLogged_ = false;  // the silence was logged since the last reply
    LogLimiter badDatagrams_;
    LogLimiter unknownIndex_;
    LogLimiter unsendable_;
};

}  // namespace kivo::simbridge
