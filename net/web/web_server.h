// The runtime's web panel server: HTTP and WebSocket on one port. HTTP serves the files of the
// web folder (one request per connection); a GET of /ws with "Upgrade: websocket" from a page of
// this server becomes a WebSocket client that subscribes to variables, gets a snapshot, then their
// changes, and sets variables through set-variable like a ZELP client (the trace says "from web
// client ADDRESS:PORT").
//
// Changes are conflated per client: announce() only records the latest value of a variable and
// marks it changed for each client that subscribed to it; once per refresh (60 Hz by default) each
// client whose socket has taken its earlier frames gets one frame with the latest value of every
// variable marked since. A client that reads slowly therefore costs a fixed set of marks, never a
// growing queue, and never holds back the others.
//
// Threads: the WebServer and its sockets live on the main thread (the runtime's event loop);
// announce() is called by set-variable from any thread with the variable lock held and takes only
// the server's own mutex (always after the variable lock, never before it).
#pragma once

#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/hooks.h"
#include "core/records.h"
#include "net/local_addresses.h"

class QTcpServer;
class QTimer;
class QWebSocket;
class QWebSocketServer;

namespace kivo {

namespace web {
struct SaveMessage;
}

class PeerFilter;
class RefusalLog;
class Script;

struct WebLimits {
    int maxClients = 32;                       // WebSocket clients at once; more get 503
    int maxHttpConnections = 64;               // HTTP connections waiting for or reading a request
    std::uint64_t maxFrame = 64 * 1024;        // a WebSocket frame from a page
    std::uint64_t maxMessage = 64 * 1024;      // a WebSocket message from a page
    std::int64_t maxQueuedBytes = 256 * 1024;  // unsent bytes of a client before frames wait
    int socketSendBuffer = 64 * 1024;          // the kernel's send buffer of a WebSocket client
    int requestTimeoutMs = 10000;              // time to send a whole request head
};

struct WebServerConfig {
    int port = 8093;                  // WEB_PORT; 0 picks a free port (tests)
    std::string allow;                // WEB_ALLOW; empty: this PC only
    bool readOnly = false;            // WEB_READONLY: sets are refused
    int refreshHz = 60;               // frames of changes per second at most, per client
    std::filesystem::path webFolder;  // the page's files
    // The panel files (NAME.panel) and their images: "panels" beside kivo.ini.
    std::filesystem::path panelsFolder;
    std::string settingsFile;  // named in the lines about refused clients
    WebLimits limits;
    LocalAddresses::Source thisPc;  // this PC's addresses; empty: the system's
};

class WebServer : public QObject, public Announcer {
public:
    using LogFunction = std::function<void(std::string_view)>;
    explicit WebServer(LogFunction log, QObject* parent = nullptr);
    ~WebServer() override;

    // Listens (all interfaces, config.port) the first time; later calls keep the port and take
    // the rest of the configuration. Returns whether the server listens.
    bool start(const WebServerConfig& config);
    int listeningPort() const;
    void attachScript(Script& script);
    // Before the table is freed: closes every WebSocket client (a page reconnects by itself).
    void disconnectAll();
    void stop();
    int clientCount() const { return static_cast<int>(clients_.size()); }

    // Announcer: any thread, variable lock held.
    void announce(const TVariable& v, int32_t value) override;

private:
    struct Client;
    void accept();
    void readRequest(QTcpSocket* socket);
    // The connection no longer counts as one sending a request; its signals leave this server.
    void stopReading(QTcpSocket* socket);
    void respond(QTcpSocket* socket, int status, std::string_view reason);
    void serveFile(QTcpSocket* socket, const std::string& method,
                   const std::filesystem::path& folder, const std::string& relative);
    // /panel/NAME (the panel page; /panel/ lists the panels) and /panel/IMAGE.png (a panel's
    // background image).
    void servePanelRoute(QTcpSocket* socket, const std::string& method, std::string_view rest);
    void sendPanel(Client& c, const std::string& name);
    void sendPanelList(Client& c);
    void savePanel(Client& c, const web::SaveMessage& save);
    void acceptWebSocket();
    void message(Client& c, const QString& text);
    void subscribe(Client& c, bool all, const std::vector<int>& numbers);
    void sendFrames();
    void removeClient(QWebSocket* ws);
    int findVariable(const std::string& name) const;
    void log(std::string_view line) { log_(line); }

    LogFunction log_;
    WebServerConfig config_;
    std::unique_ptr<PeerFilter> peers_;
    std::unique_ptr<RefusalLog> refusals_;
    QTcpServer* server_ = nullptr;
    QWebSocketServer* sockets_ = nullptr;
    QTimer* frameTimer_ = nullptr;
    QTimer* summaryTimer_ = nullptr;
    Script* script_ = nullptr;
    int httpConnections_ = 0;
    // Sockets handed to the WebSocket server whose handshake is under way.
    std::vector<QPointer<QTcpSocket>> handshakes_;
    int handshakesUnderWay();

    // Under mutex_: the clients' subscriptions and marks, the latest values.
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Client>> clients_;
    std::vector<std::int32_t> latest_;
    std::atomic<int> subscribedClients_{0};
};

}  // namespace kivo
