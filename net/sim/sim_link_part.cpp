#include "net/sim/sim_link_part.h"

#include "core/hooks.h"
#include "runtime/settings.h"

namespace kivo::sim {

void SimLinkPart::initialise(RuntimeContext& context) {
    link_.close();
    link_.unbind();
    RuntimeContext* ctx = &context;
    link_.setOutputs(&context.log(), [ctx](std::string_view key, std::string_view text) {
        ctx->setStatusText(key, text);
    });
    link_.setResultNotifier([ctx, alive = std::weak_ptr<SimulatorLink*>(alive_)] {
        ctx->postToMainThread([alive] {
            if (auto link = alive.lock()) (*link)->collect();
        });
    });
    const Settings& settings = context.settings();
    std::string error;
    auto endpoint = parseSimEndpoint(settings.simServer, &error);
    if (!endpoint) {
        // The key is ours and new; a value that is no address falls back to the default server
        // with a line naming the file, instead of stopping the whole start.
        endpoint = parseSimEndpoint("");
        context.log().log("FSUIPC: SIMSERVER \"" + settings.simServer + "\" in " +
                          settings.fileName + " is not a server address (" + error + "); using " +
                          endpoint->text());
    }
    OffsetClientOptions options;
    options.endpoint = *endpoint;
    link_.configure(options, settings.fsuipcDisable);
}

void SimLinkPart::scriptStarted(RuntimeContext&, Script& script) {
    link_.bind(script);
    if (!link_.isDisabled()) link_.connect();
}

void SimLinkPart::poll(RuntimeContext&) {
    link_.refresh();
}

void SimLinkPart::everySecond(RuntimeContext&) {
    link_.retry();
}

void SimLinkPart::stop(RuntimeContext&) {
    link_.close();
    link_.unbind();
}

void SimLinkPart::shutdown(RuntimeContext&) {
    link_.close();
    link_.unbind();
}

}  // namespace kivo::sim
