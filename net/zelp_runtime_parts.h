// The ZELP server and the two ZELP client links as parts of the runtime's lifecycle: settings to
// configuration, the start, one-second, disconnect and exit steps, the main window's labels.
//
// Both parts are owned by the program's main() and live on the main thread.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "core/hooks.h"
#include "net/zelp_client_link.h"
#include "net/zelp_server.h"
#include "runtime/runtime_part.h"

namespace kivo {

// Status keys of the "«ZELP» SERVER" panel: "zelp.host", "zelp.port", "zelp.clients".
class ZelpServerPart : public RuntimePart, public ZelpServerObserver {
public:
    ZelpServerPart();
    ~ZelpServerPart() override;
    std::string_view partName() const override { return "zelp-server"; }

    void initialise(RuntimeContext& ctx) override;
    Announcer* announcer() override { return server_.get(); }
    void scriptStarted(RuntimeContext& ctx, Script& script) override;
    void disconnect(RuntimeContext& ctx) override;
    void shutdown(RuntimeContext& ctx) override;

    ZelpServer& server() { return *server_; }

private:
    void log(std::string_view line) override;
    void reloadRequested() override;
    void exitRequested() override;
    void clientCountChanged(int count) override;

    RuntimeContext* ctx_ = nullptr;
    ZelpServerConfig config_;
    std::unique_ptr<ZelpServer> server_;
};

// Status keys of the "«ZELP» Client Module #n" panels: "client<n>.host", "client<n>.port",
// "client<n>.status".
class ZelpClientPart : public RuntimePart, public LinkOutputs, public ZelpClientLinkObserver {
public:
    ZelpClientPart();
    ~ZelpClientPart() override;
    std::string_view partName() const override { return "zelp-clients"; }

    void initialise(RuntimeContext& ctx) override;
    LinkOutputs* linkOutputs() override { return this; }
    void scriptStarted(RuntimeContext& ctx, Script& script) override;
    void everySecond(RuntimeContext& ctx) override;
    void disconnect(RuntimeContext& ctx) override;
    void shutdown(RuntimeContext& ctx) override;

    // LinkOutputs: any thread, variable lock held.
    void sendToZelpLink(int link, int remoteNumber, int32_t value) override;

    ZelpClientLink& link(int n) { return *links_[n == 0 ? 0 : 1]; }

private:
    void log(std::string_view line) override;
    void linkStatus(int link, std::string_view status) override;
    void linkConnected(int link) override;

    RuntimeContext* ctx_ = nullptr;
    std::array<std::unique_ptr<ZelpClientLink>, 2> links_;
};

}  // namespace kivo
