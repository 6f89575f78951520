#include "net/web/web_part.h"

#include <filesystem>

#include "core/hooks.h"
#include "platform/files/file_locations.h"
#include "runtime/settings.h"

namespace kivo {

WebPart::WebPart()
    : server_(std::make_unique<WebServer>([this](std::string_view line) {
          if (ctx_ != nullptr) ctx_->log().log(line);
      })) {}

WebPart::~WebPart() = default;

void WebPart::initialise(RuntimeContext& ctx) {
    ctx_ = &ctx;
    const Settings& s = ctx.settings();
    enabled_ = s.webEnable;
    config_.port = s.webPort;
    config_.allow = s.webAllow;
    config_.readOnly = s.webReadonly;
    config_.settingsFile = s.fileName;
    config_.webFolder = files::FileLocations::forThisProgram().dataFile("web");
    // Panel files live beside the settings (and the script): a folder the user owns.
    std::error_code ec;
    const std::filesystem::path settings = std::filesystem::absolute(s.fileName, ec);
    config_.panelsFolder = settings.parent_path() / "panels";
}

void WebPart::scriptStarted(RuntimeContext& ctx, Script& script) {
    ctx_ = &ctx;
    if (!enabled_) {
        // WEB_ENABLE switched off by a reload: nothing listens any more.
        if (server_->listeningPort() != 0) server_->stop();
        return;
    }
    server_->start(config_);
    server_->attachScript(script);
}

void WebPart::disconnect(RuntimeContext&) {
    server_->disconnectAll();
}

void WebPart::shutdown(RuntimeContext&) {
    server_->stop();
}

}  // namespace kivo
