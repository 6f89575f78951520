// The simulator link as a part of the runtime's lifecycle: takes SIMSERVER and FSUIPCDISABLE at
// every Initialise, binds the script's link lists and opens the link at Start, runs the refresh
// phases on the poll timer and the retry on the one-second timer, and closes at reload and exit.
// The link's exchanges run on its worker thread; each finished one is applied on the main thread
// through the context's postToMainThread, so nothing here waits for the server.
// Owned by the program's main(); lives on the main thread.
#pragma once

#include <memory>

#include "net/sim/simulator_link.h"
#include "runtime/runtime_part.h"

namespace kivo::sim {

class SimLinkPart final : public RuntimePart {
public:
    explicit SimLinkPart(SimTransportFactory factory = {}, OffsetClient::Sleeper sleeper = {})
        : link_(std::move(factory), std::move(sleeper)) {}

    std::string_view partName() const override { return "simulator link"; }
    void initialise(RuntimeContext& context) override;
    void scriptStarted(RuntimeContext& context, Script& script) override;
    void poll(RuntimeContext& context) override;
    void everySecond(RuntimeContext& context) override;
    void stop(RuntimeContext& context) override;
    void shutdown(RuntimeContext& context) override;

    SimulatorLink& link() { return link_; }

private:
    SimulatorLink link_;
    // Posted work checks it, so that nothing reaches a part that is gone.
    std::shared_ptr<SimulatorLink*> alive_ = std::make_shared<SimulatorLink*>(&link_);
};

}  // namespace kivo::sim
