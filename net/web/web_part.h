// The web panel server as a part of the runtime's lifecycle: WEB_ENABLE, WEB_PORT, WEB_ALLOW and
// WEB_READONLY to configuration, started with each script, its clients closed before a reload
// frees the table. The page's files come from the data folder "web" (build/bin/web, or
// share/kivo/web installed).
//
// Owned by the program's main() and lives on the main thread, with its server.
#pragma once

#include <memory>
#include <string_view>

#include "net/web/web_server.h"
#include "runtime/runtime_part.h"

namespace kivo {

class WebPart : public RuntimePart {
public:
    WebPart();
    ~WebPart() override;
    std::string_view partName() const override { return "web"; }

    void initialise(RuntimeContext& ctx) override;
    Announcer* announcer() override { return enabled_ ? server_.get() : nullptr; }
    void scriptStarted(RuntimeContext& ctx, Script& script) override;
    void disconnect(RuntimeContext& ctx) override;
    void shutdown(RuntimeContext& ctx) override;

    WebServer& server() { return *server_; }

private:
    RuntimeContext* ctx_ = nullptr;
    bool enabled_ = false;
    WebServerConfig config_;
    std::unique_ptr<WebServer> server_;
};

}  // namespace kivo
