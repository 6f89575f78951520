/*
 * Keeps a set of datarefs subscribed and carries values, writes and commands between callbacks and
 * datagrams. tick() drives the subscriptions: it works through subscribed_ burst by burst with
 * next_ as its position, then watches for silence and starts over. received() feeds that watch
 * through lastReply_ and passes on the values that were asked for. A request's index is the
 * variable's position in variables_, so a reply's index leads straight back to it.
 */
#include "net/simbridge/xplane_backend.h"

#include "net/simbridge/xplane_codec.h"

namespace kivo::simbridge {

XPlaneBackend::XPlaneBackend(std::vector<SimVariable> variables, int frequency, Sender send,
                             BackendEvents events)
    : variables_(std::move(variables)),
      frequency_(frequency),
      send_(std::move(send)),
      events_(std::move(events)) {
    for (std::size_t i = 0; i < variables_.size(); ++i)
        if (variables_[i].read && !variables_[i].command) subscribed_.push_back(i);
}

// Sends one burst from next_ on: 250 subscriptions take three calls of 100, 100 and 50. A path too
// long to send still moves next_ on, so the round, and with it the loop in stop(), comes to an
// end.
void XPlaneBackend::sendBurst(std::int32_t frequency, Clock::time_point now) {
    const std::size_t end = std::min(subscribed_.size(), next_ + kRequestsPerBurst);
    for (; next_ < end; ++next_) {
        const std::size_t v = subscribed_[next_];
        auto request =
            xplane::rrefRequest(frequency, static_cast<std::int32_t>(v), variables_[v].path);
        if (request) {
            send_(*request);
        } else {
            unsendable_.report(now, "X-Plane: dataref path too long: " + variables_[v].path,
                               events_.log);
        }
    }
    lastBurst_ = now;
    if (next_ == subscribed_.size()) allSent_ = now;
}

void XPlaneBackend::tick(Clock::time_point now) {
    if (!started_) {
        started_ = true;
        lastReply_ = now;
        // Dated back by one pause so that the first burst leaves on this very tick.
        lastBurst_ = now - kBurstPause;
    }
    if (next_ < subscribed_.size()) {
        if (now - lastBurst_ >= kBurstPause) sendBurst(frequency_, now);
        return;
    }
    // Everything is subscribed: silence means X-Plane restarted, changed aircraft or is gone.
    if (!subscribed_.empty() && now - std::max(lastReply_, allSent_) >= kSilence) {
        // Logs once per outage: later rounds find receiving_ false and waitingLogged_ true, and
        // stay quiet until a reply resets the latter.
        if (events_.log && (receiving_ || !waitingLogged_)) {
            events_.log(receiving_ ? "X-Plane: no data for 3 s; subscribing again"
                                   : "X-Plane: no answer yet; asking again every 3 s");
        }
        waitingLogged_ = true;
        receiving_ = false;
        next_ = 0;
        sendBurst(frequency_, now);
    }
}

void XPlaneBackend::received(std::span<const std::uint8_t> datagram, Clock::time_point now) {
    auto values = xplane::parseRrefReply(datagram);
    if (!values) {
        badDatagrams_.report(now,
                             "X-Plane: dropped a datagram of " + std::to_string(datagram.size()) +
                                 " bytes that is no RREF reply",
                             events_.log);
        return;
    }
    // Set before the values are looked at, so even a reply without values counts as a sign of
    // life.
    lastReply_ = now;
    waitingLogged_ = false;
    // Replies to the first bursts can arrive while later ones still wait; the state changes only
    // once the whole round is out.
    if (!receiving_ && next_ == subscribed_.size()) {
        receiving_ = true;
        if (events_.log) events_.log("X-Plane: receiving");
    }
    for (const xplane::RrefValue& v : *values) {
        const auto index = static_cast<std::size_t>(v.index);
        if (v.index < 0 || index >= variables_.size() || !variables_[index].read ||
            variables_[index].command) {
            unknownIndex_.report(now,
                                 "X-Plane: ignored a value of index " + std::to_string(v.index) +
                                     " that the bridge did not subscribe",
                                 events_.log);
            continue;
        }
        if (events_.value) events_.value(index, static_cast<double>(v.value));
    }
}

void XPlaneBackend::write(std::size_t variable, double value, Clock::time_point) {
    if (variable >= variables_.size()) return;
    if (auto d = xplane::drefWrite(static_cast<float>(value), variables_[variable].path)) send_(*d);
}

void XPlaneBackend::fire(std::size_t variable, Clock::time_point) {
    if (variable >= variables_.size()) return;
    if (auto d = xplane::commandDatagram(variables_[variable].path)) send_(*d);
}

// Sends the whole list again with frequency 0, pausing before every burst but the first. No tick()
// should follow: after 3 s of silence it would subscribe everything again.
void XPlaneBackend::stop(const std::function<void()>& pause) {
    // Every index that may have been subscribed, whether X-Plane answered or not.
    next_ = 0;
    while (next_ < subscribed_.size()) {
        if (next_ > 0 && pause) pause();
        sendBurst(0, Clock::now());
    }
}

}  // namespace kivo::simbridge
