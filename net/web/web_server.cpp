/*
 * Serves the panel's pages over HTTP and live variable values over WebSocket, both from one
 * listening port. accept filters a connection by its address, and readRequest peeks at the request
 * head, then answers from a file or hands the socket on to become a Client. message acts on what a
 * page sends. In the other direction announce marks changed variables and the frame timer's
 * sendFrames turns the marks into one message per client. mutex_ guards the marks and latest
 * values both sides touch, and messages are sent after it is released. start comes before
 * attachScript, and disconnectAll before the script goes away.
 */
#include "net/web/web_server.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <bit>
#include <cctype>
#include <fstream>
#include <iterator>
#include <set>

#include "core/codes.h"
#include "core/file_io.h"
#include "core/log_text.h"
#include "core/script.h"
#include "core/trace.h"
#include "net/address_allow_list.h"
#include "net/peer_filter.h"
#include "net/web/http_request.h"
#include "net/web/panel_file.h"
#include "net/web/web_protocol.h"

namespace kivo {

namespace {

// serveFile compares the file's size with this before it reads the whole file into memory; exactly
// 8 MiB still passes.
constexpr std::uintmax_t kMaxServedFile = 8 * 1024 * 1024;
// Rounded up, so a count that is no multiple of 64 gets a word for its remainder: 65 variables
// need 2 words.
constexpr std::size_t kMarkWords = (kVariableCount + 63) / 64;

std::string_view statusText(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 413:
            return "Content Too Large";
        case 414:
            return "URI Too Long";
        case 431:
            return "Request Header Fields Too Large";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        default:
            // The head parser picks the status for a bad request itself, so a code without a case
            // here still gets a phrase.
            return "Error";
    }
}

// Every response announces the end of its connection, so a socket carries one HTTP request. The
// length is that of the full body, also when a HEAD request leaves the body out. no-cache makes
// the browser ask again before it reuses a page or image.
std::string responseHead(int status, std::string_view type, std::size_t length) {
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(statusText(status)) +
           "\r\nContent-Type: " + std::string(type) +
           "\r\nContent-Length: " + std::to_string(length) +
           "\r\nCache-Control: no-cache\r\nX-Content-Type-Options: nosniff"
           "\r\nConnection: close\r\n\r\n";
}

std::string peerText(const QHostAddress& address, quint16 port) {
    return AddressAllowList::plain(address).toString().toStdString() + ":" + std::to_string(port);
}

// True when `file` is `root` or lies below it (both canonical).
bool isBelow(const std::filesystem::path& file, const std::filesystem::path& root) {
    // Whole path components are compared, not characters: /data/panels2 is not below /data/panels,
    // although its text begins the same way. A file path that ends before the root does is not
    // below it either.
    auto r = root.begin();
    auto f = file.begin();
    for (; r != root.end(); ++r, ++f) {
        if (f == file.end() || *f != *r) return false;
    }
    return true;
}

// A panel file as it is on disk: parsed, with its version; a file that cannot be read gives the
// reason in `problem` (a missing file is no problem: exists is false).
struct PanelOnDisk {
    std::string path;
    std::string shownName;  // "panels/demo.panel", in errors and the log
    bool exists = false;
    std::string problem;
    // A page that asked for a missing panel gets "none" and sends it back with its save, which
    // then matches as long as the file is still missing.
    std::string version = "none";
    web::Panel panel;
};

// Has three outcomes: a missing file gives a default surface and a note in the errors, a file that
// cannot be used gives `problem`, and a file that was read gives its version and items. Callers
// look at `problem` first, since the panel is not filled in then.
PanelOnDisk readPanel(const std::filesystem::path& folder, const std::string& name) {
    namespace fs = std::filesystem;
    PanelOnDisk out;
    out.shownName = "panels/" + name + ".panel";
    out.path = (folder / (name + ".panel")).string();
    std::error_code ec;
    // symlink_status does not follow a link, so a link to nowhere counts as present and fails in
    // canonical below, instead of passing for a panel not made yet.
    const bool present = fs::exists(fs::symlink_status(out.path, ec));
    if (!present) {
        out.panel.fileName = out.shownName;
        out.panel.surface = web::parsePanel("panel width=800 height=480", "").surface;
        out.panel.surface.line = 0;
        // This entry is a notice for the page. `exists` stays false, which is how a save tells it
        // from real errors in a file.
        out.panel.errors.push_back(
            {0, "", "there is no such file yet (Save in edit mode makes it)"});
        return out;
    }
    // A symbolic link may point anywhere: the file it resolves to must lie in the panels folder.
    const fs::path root = fs::canonical(folder, ec);
    // The second call is skipped after a failure, because a success would clear ec and hide that
    // the folder could not be resolved.
    const fs::path file = ec ? fs::path() : fs::canonical(out.path, ec);
    if (ec || !isBelow(file, root)) {
        out.problem = out.shownName + " lies outside the panels folder";
        return out;
    }
    std::string error;
    bool longer = false;
    const auto bytes = readRegularFile(file.string(), web::kMaxPanelFile, &error, &longer);
    if (!bytes) {
        out.problem = "Cannot read " + out.shownName + ": " + error;
        return out;
    }
    if (longer) {
        out.problem = out.shownName + " is larger than 1 MiB";
        return out;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    out.exists = true;
    // Taken from the raw bytes, so even an edited comment or blank line makes an older page's save
    // stale.
    out.version = web::panelVersion(text);
    out.panel = web::parsePanel(text, out.shownName);
    return out;
}

}  // namespace

// One WebSocket client: its socket, what it subscribed to and the variables changed since its
// last frame (one bit each, so a client costs the same however many changes it misses).
struct WebServer::Client {
    // Not owned by this struct: the server is the socket's parent, and removeClient or
    // disconnectAll has it deleted.
    QWebSocket* socket = nullptr;
    std::string peer;
    std::string panel;  // the panel it asked for, sent again when a page saves it
    std::vector<std::uint8_t> subscribed = std::vector<std::uint8_t>(kVariableCount, 0);
    std::vector<std::uint64_t> marks = std::vector<std::uint64_t>(kMarkWords, 0);
    // Set by announce together with a bit, so sendFrames can pass over an idle client without
    // scanning its words.
    bool marked = false;
    // Keeps a client that subscribes several times from being counted more than once in
    // subscribedClients_.
    bool subscribedAny = false;
};

WebServer::WebServer(LogFunction log, QObject* parent)
    : QObject(parent), log_(std::move(log)), latest_(kVariableCount, 0) {}

WebServer::~WebServer() {
    // The sockets must be closed and cut off here, while the members their handlers use still
    // exist; the child objects themselves are deleted by the QObject base only after those members
    // are gone.
    stop();
}

// Called again for each script: the address rules, limits and frame rate are replaced, while the
// objects made by the first call are kept. Returns false only when the port cannot be opened, and
// a later call may try again.
bool WebServer::start(const WebServerConfig& config) {
    config_ = config;
    std::vector<std::string> errors;
    peers_ =
        std::make_unique<PeerFilter>(config.allow, config.settingsFile, &errors, config.thisPc);
    for (const std::string& e : errors)
        log("WEB_ALLOW: " + e + " (left out)");
    if (refusals_ == nullptr) {
        refusals_ = std::make_unique<RefusalLog>(
            [this](const std::string& line) { log(line); },
            "web connections refused (hosts WEB_ALLOW does not let in, or pages of other sites)");
        summaryTimer_ = new QTimer(this);
        connect(summaryTimer_, &QTimer::timeout, this, [this] { refusals_->flush(); });
        summaryTimer_->start(10000);
    }
    refusals_->forgetHosts();
    // This server never listens itself. It only performs the handshake on sockets that readRequest
    // passes to it, which is how HTTP and WebSocket share a port.
    if (sockets_ == nullptr) {
        sockets_ =
            new QWebSocketServer(QStringLiteral("kivo"), QWebSocketServer::NonSecureMode, this);
        connect(sockets_, &QWebSocketServer::newConnection, this, &WebServer::acceptWebSocket);
        frameTimer_ = new QTimer(this);
        frameTimer_->setTimerType(Qt::PreciseTimer);
        connect(frameTimer_, &QTimer::timeout, this, &WebServer::sendFrames);
    }
    sockets_->setMaxPendingConnections(config.limits.maxClients);
    // The clamp prevents a division by zero. 60 Hz gives 16 ms, 0 gives 1000 ms and anything above
    // 1000 gives 1 ms.
    frameTimer_->setInterval(1000 / std::clamp(config.refreshHz, 1, 1000));
    // A server that listens already takes the new rules above and keeps its open port.
    if (server_ != nullptr && server_->isListening()) return true;
    if (server_ == nullptr) {
        server_ = new QTcpServer(this);
        connect(server_, &QTcpServer::newConnection, this, &WebServer::accept);
    }
    // Listens on all addresses even when only this PC is let in; accept turns the others away by
    // their peer address.
    if (!server_->listen(QHostAddress::Any, static_cast<quint16>(config.port))) {
        log("Web panel server cannot listen on port " + std::to_string(config.port) + ": " +
            server_->errorString().toStdString());
        return false;
    }
    // The port is read back from the socket, because a configured port of 0 lets the system pick
    // one.
    log("Web panel server listening on port " + std::to_string(server_->serverPort()) +
        (peers_->thisPcOnly() ? " (this PC only: WEB_ALLOW is not set)" : "") +
        (config.readOnly ? ", read-only" : ""));
    return true;
}

int WebServer::listeningPort() const {
    return server_ != nullptr && server_->isListening() ? server_->serverPort() : 0;
}

// The script is not owned. The pointer must stay valid until disconnectAll clears it.
void WebServer::attachScript(Script& script) {
    script_ = &script;
}

void WebServer::disconnectAll() {
    script_ = nullptr;
    std::vector<std::unique_ptr<Client>> gone;
    {
        std::lock_guard lock(mutex_);
        // Swapping the list out under the lock means announce finds no client from here on, and
        // the sockets can be closed without holding the lock.
        gone.swap(clients_);
        subscribedClients_.store(0);
    }
    for (auto& c : gone) {
        // Must come before the close: the handlers hold a raw pointer to the Client that `gone` is
        // about to free, and the closing would also call removeClient.
        c->socket->disconnect(this);
        c->socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("script reload"));
        c->socket->deleteLater();
    }
}

// The objects made by start are kept, so a later start can listen again. The frame timer is
// started again by the next client, not by start.
void WebServer::stop() {
    disconnectAll();
    if (server_ != nullptr) server_->close();
    if (frameTimer_ != nullptr) frameTimer_->stop();
}

// --- HTTP -----------------------------------------------------------------------------------

void WebServer::accept() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        const QHostAddress peer = socket->peerAddress();
        // Decided on the address alone, before a byte of the request is read. A refused host gets
        // no reply, just an aborted connection.
        if (auto refusal = peers_->refusal(peer, PeerFilter::Service::Web)) {
            refusals_->refused(AddressAllowList::plain(peer).toString().toStdString(), *refusal);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Qt reads no more than this from the system before the request is taken: a request
        // that never ends costs no memory beyond it.
        socket->setReadBufferSize(static_cast<qint64>(web::kMaxRequestHead) + 1);
        // The receiver is the socket itself, so this connection survives the disconnect(this) in
        // stopReading and still deletes the socket after its answer.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (httpConnections_ >= config_.limits.maxHttpConnections) {
            // This socket is not counted and has no kivoReading property yet, so the stopReading
            // inside respond leaves the counter alone.
            respond(socket, 503, "too many connections");
            continue;
        }
        ++httpConnections_;
        // The property and the counter go together: a socket is counted exactly while kivoReading
        // is true.
        socket->setProperty("kivoReading", true);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { stopReading(socket); });
        // The timer belongs to the socket and dies with it. The property is tested because a
        // socket that was answered or became a WebSocket may still be alive when the time is up.
        QTimer::singleShot(config_.limits.requestTimeoutMs, socket, [this, socket] {
            if (!socket->property("kivoReading").toBool()) return;
            stopReading(socket);
            socket->abort();
        });
        // Bytes may have arrived before readyRead was connected, and no further signal need come
        // for them.
        readRequest(socket);
    }
}

// Reached from an answer, a handover, a disconnect or the timeout, sometimes more than one of them
// for the same socket. The property lets the first call through only, so the counter drops once
// per connection.
void WebServer::stopReading(QTcpSocket* socket) {
    if (!socket->property("kivoReading").toBool()) return;
    socket->setProperty("kivoReading", false);
    socket->disconnect(this);
    --httpConnections_;
}

void WebServer::respond(QTcpSocket* socket, int status, std::string_view reason) {
    stopReading(socket);
    const std::string body = std::to_string(status) + " " + std::string(reason) + "\n";
    const std::string out = responseHead(status, "text/plain; charset=utf-8", body.size()) + body;
    socket->write(out.data(), static_cast<qint64>(out.size()));
    // Qt closes the connection once the written bytes have gone out, and the disconnect then
    // deletes the socket.
    socket->disconnectFromHost();
}

void WebServer::readRequest(QTcpSocket* socket) {
    if (!socket->property("kivoReading").toBool()) return;
    // The bytes are only peeked at: the WebSocket server must find the handshake unread, and a
    // head that arrives in pieces is parsed from its start each time. The extra byte lets a head
    // over the limit be told from one that just fits.
    const QByteArray bytes = socket->peek(static_cast<qint64>(web::kMaxRequestHead) + 1);
    const web::HeadParse parsed = web::parseRequestHead(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                      static_cast<std::size_t>(bytes.size())));
    // Nothing is lost by returning: the next readyRead tries again, and the request timeout ends a
    // head that is never completed.
    if (parsed.status == web::HeadParse::Status::NeedMore) return;
    if (parsed.status == web::HeadParse::Status::Bad) {
        respond(socket, parsed.httpStatus, parsed.reason);
        return;
    }
    const web::RequestHead& head = parsed.head;
    const std::string peer = peerText(socket->peerAddress(), socket->peerPort());
    if (head.wantsWebSocket()) {
        if (web::targetPath(head.target) != "/ws") {
            respond(socket, 404, "WebSocket only at /ws");
            return;
        }
        // Browsers let a page of one site open a WebSocket to another, so the page's origin is
        // compared with the host it connected to.
        if (!web::originMatchesHost(head.header("origin"), head.header("host"))) {
            refusals_->refused(
                AddressAllowList::plain(socket->peerAddress()).toString().toStdString(),
                "Web client " + peer + " refused: its page comes from another site (Origin \"" +
                    logText(head.header("origin"), 100) + "\", Host \"" +
                    logText(head.header("host"), 100) + "\")");
            respond(socket, 403, "the page is not from this server");
            return;
        }
        // Handshakes count too, since a client enters the list only when its handshake is done.
        // With a limit of 4, three clients and one open handshake refuse the next.
        if (clientCount() + handshakesUnderWay() >= config_.limits.maxClients) {
            log("Web client " + peer + " refused: " + std::to_string(config_.limits.maxClients) +
                " web clients are connected already");
            respond(socket, 503, "too many web clients");
            return;
        }
        // The handshake bytes are still unread: the WebSocket server reads and answers them.
        stopReading(socket);
        // Zero lifts the limit that accept set for the request head; WebSocket messages may be
        // longer than that.
        socket->setReadBufferSize(0);
        // A small kernel send buffer: otherwise the kernel grows it to megabytes for a page that
        // reads slowly, and that page's frames wait there, seconds old, before the unsent bound
        // (which conflates them) is ever reached.
        socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption,
                                config_.limits.socketSendBuffer);
        // Recorded before the handover, so acceptWebSocket can find the entry even if the
        // handshake finishes within that call.
        handshakes_.emplace_back(socket);
        sockets_->handleConnection(socket);
        return;
    }
    if (head.method != "GET" && head.method != "HEAD") {
        respond(socket, 405, "only GET and HEAD");
        return;
    }
    const std::string_view length = head.header("content-length");
    // A body would stay unread on the socket, so a request that announces one is refused; an
    // explicit length of 0 is let through.
    if ((!length.empty() && length != "0") || head.hasHeader("transfer-encoding")) {
        respond(socket, 413, "a request carries no body here");
        return;
    }
    const std::string_view path = web::targetPath(head.target);
    if (path.starts_with("/panel/")) {
        // "/panel/" has 7 characters, so /panel/demo passes on "demo" and /panel/ passes on an
        // empty name.
        servePanelRoute(socket, head.method, path.substr(7));
        return;
    }
    const auto relative = web::webFilePath(head.target);
    if (!relative) {
        respond(socket, 404, "no such file");
        return;
    }
    serveFile(socket, head.method, config_.webFolder, *relative);
}

void WebServer::servePanelRoute(QTcpSocket* socket, const std::string& method,
                                std::string_view rest) {
    // Only names of the safe characters reach the file system: a panel's page, or an image of
    // the panels folder (letters, digits, "-", "_", one dot and .png, .jpg or .jpeg).
    if (rest.empty() || web::validPanelName(rest)) {  // "": the list of panels
        // The same page is served for each valid name, whether or not its file exists. The panel
        // itself follows over the WebSocket, where a missing file is reported.
        serveFile(socket, method, config_.webFolder, "panel.html");
        return;
    }
    // The name check on the part before the last dot admits no second dot: logo.png passes,
    // logo.v2.png does not. Nor can a path separator get through.
    const std::size_t dot = rest.rfind('.');
    if (dot != std::string_view::npos && web::validPanelName(rest.substr(0, dot))) {
        std::string ext(rest.substr(dot + 1));
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        if (ext == "png" || ext == "jpg" || ext == "jpeg") {
            // The name goes on as it was asked for. Only the comparison used lower case, because
            // the file system may tell logo.PNG from logo.png.
            serveFile(socket, method, config_.panelsFolder, std::string(rest));
            return;
        }
    }
    respond(socket, 404, "no such panel");
}

void WebServer::serveFile(QTcpSocket* socket, const std::string& method,
                          const std::filesystem::path& folder, const std::string& relative) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path root = fs::canonical(folder, ec);
    if (ec) {
        respond(socket, 404, "no web folder");
        return;
    }
    // A symbolic link inside the folder may point anywhere: the file it resolves to must still
    // lie below the folder.
    const fs::path file = fs::canonical(root / relative, ec);
    // canonical fails for a missing file, and the last test keeps folders from being opened as
    // files.
    if (ec || !isBelow(file, root) || !fs::is_regular_file(file, ec)) {
        respond(socket, 404, "no such file");
        return;
    }
    // An error here stays in ec and is tested below together with the size and the stream.
    const std::uintmax_t size = fs::file_size(file, ec);
    std::ifstream in(file, std::ios::binary);
    if (ec || size > kMaxServedFile || !in) {
        respond(socket, 404, "no such file");
        return;
    }
    // The extra parentheses keep this from being read as a function declaration. The length sent
    // is that of the bytes really read, not the size asked for above.
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Frees the connection's slot and ends the request timeout before the answer goes out, so a
    // slow download is not cut off by it.
    stopReading(socket);
    const std::string out = responseHead(200, web::contentType(relative), body.size());
    socket->write(out.data(), static_cast<qint64>(out.size()));
    if (method != "HEAD") socket->write(body.data(), static_cast<qint64>(body.size()));
    socket->disconnectFromHost();
}

// --- WebSocket clients ------------------------------------------------------------------

int WebServer::handshakesUnderWay() {
    // Drops the sockets that died or closed during the handshake, so an abandoned one does not
    // hold a client place for good.
    std::erase_if(handshakes_, [](const QPointer<QTcpSocket>& s) {
        return s.isNull() || s->state() != QAbstractSocket::ConnectedState;
    });
    return static_cast<int>(handshakes_.size());
}

void WebServer::acceptWebSocket() {
    while (QWebSocket* ws = sockets_->nextPendingConnection()) {
        // A QWebSocket does not give access to the TCP socket beneath it, so the entry is found by
        // the peer's address and port.
        std::erase_if(handshakes_, [ws](const QPointer<QTcpSocket>& s) {
            return s.isNull() ||
                   (s->peerPort() == ws->peerPort() && s->peerAddress() == ws->peerAddress());
        });
        // The server takes the socket over from the handshake object and becomes responsible for
        // deleting it.
        ws->setParent(this);
        ws->setMaxAllowedIncomingFrameSize(config_.limits.maxFrame);
        ws->setMaxAllowedIncomingMessageSize(config_.limits.maxMessage);
        auto client = std::make_unique<Client>();
        client->socket = ws;
        client->peer = peerText(ws->peerAddress(), ws->peerPort());
        // The handler below keeps this pointer. It stays valid when clients_ grows, because the
        // vector moves the unique_ptrs and not the Clients.
        Client* c = client.get();
        {
            std::lock_guard lock(mutex_);
            clients_.push_back(std::move(client));
        }
        connect(ws, &QWebSocket::textMessageReceived, this,
                [this, c](const QString& text) { message(*c, text); });
        connect(ws, &QWebSocket::binaryMessageReceived, this, [ws] {
            ws->close(QWebSocketProtocol::CloseCodeDatatypeNotSupported,
                      QStringLiteral("text messages only"));
        });
        connect(ws, &QWebSocket::disconnected, this, [this, ws] { removeClient(ws); });
        log("Web client connected: " + c->peer);
        const std::string hello = web::helloMessage(config_.readOnly, config_.refreshHz);
        // Sent before control returns to the event loop, so the page learns the mode and frame
        // rate ahead of any answer.
        ws->sendTextMessage(QString::fromStdString(hello));
        // The timer runs only while there are clients; removeClient stops it after the last one.
        if (!frameTimer_->isActive()) frameTimer_->start();
    }
}

void WebServer::removeClient(QWebSocket* ws) {
    std::unique_ptr<Client> gone;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(clients_.begin(), clients_.end(),
                               [ws](const auto& c) { return c->socket == ws; });
        // The client may have been taken out already, in which case there is nothing left to
        // release.
        if (it == clients_.end()) return;
        gone = std::move(*it);
        clients_.erase(it);
        // Counted afresh rather than lowered by one, because the client that left may never have
        // subscribed.
        subscribedClients_.store(static_cast<int>(std::count_if(
            clients_.begin(), clients_.end(), [](const auto& c) { return c->subscribedAny; })));
    }
    log("Web client disconnected: " + gone->peer);
    // Cuts the handlers that hold the raw Client pointer before `gone` frees the Client at the end
    // of this method.
    ws->disconnect(this);
    ws->deleteLater();
    if (clients_.empty()) frameTimer_->stop();
}

// Searches all numbers in order, so the lowest match wins; -1 means none. The caller passes the
// name in upper case, since only the script's side is folded here, and makes sure that a script is
// attached.
int WebServer::findVariable(const std::string& name) const {
    for (int n = 0; n < kVariableCount; ++n) {
        const TVariable* v = script_->variable(n);
        if (v->used && v->definition != nullptr) {
            const std::string& d = v->definition->name;
            // The equal lengths are needed first: std::equal reads as many characters of `name` as
            // the definition has.
            if (d.size() == name.size() &&
                std::equal(d.begin(), d.end(), name.begin(), [](char a, char b) {
                    return std::toupper(static_cast<unsigned char>(a)) == b;
                })) {
                return n;
            }
        }
    }
    return -1;
}

// The order of the cases matters: refusals and panel messages are handled before the script is
// looked at, so panels can be opened and edited with no script running. What remains after the
// subscribe case can only be a set.
void WebServer::message(Client& c, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    const web::ClientMessage m = web::parseClientMessage(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                      static_cast<std::size_t>(bytes.size())));
    auto reply = [&c](const std::string& s) {
        c.socket->sendTextMessage(QString::fromStdString(s));
    };
    if (const auto* r = std::get_if<web::RefusedMessage>(&m)) {
        reply(web::errorMessage(r->reason));
        return;
    }
    if (const auto* p = std::get_if<web::PanelRequestMessage>(&m)) {
        sendPanel(c, p->name);
        return;
    }
    if (std::holds_alternative<web::PanelListMessage>(m)) {
        sendPanelList(c);
        return;
    }
    if (const auto* save = std::get_if<web::SaveMessage>(&m)) {
        savePanel(c, *save);
        return;
    }
    if (script_ == nullptr) {
        reply(web::errorMessage("no script is running"));
        return;
    }
    // A number passes through as it is, within the 0 to 9999 the parser allowed; only a name needs
    // the search.
    auto resolve = [this](const web::VariableRef& ref) {
        return ref.number >= 0 ? ref.number : findVariable(ref.name);
    };
    if (const auto* s = std::get_if<web::SubscribeMessage>(&m)) {
        std::vector<int> numbers;
        for (const web::VariableRef& ref : s->variables) {
            const int n = resolve(ref);
            // An unknown name gets its own error and the others are still subscribed. A list of
            // unknown names alone ends with an empty snapshot.
            if (n < 0) {
                reply(web::errorMessage("no variable named " + ref.name));
                continue;
            }
            numbers.push_back(n);
        }
        subscribe(c, s->all, numbers);
        return;
    }
    const auto& set = std::get<web::SetMessage>(m);
    if (config_.readOnly) {
        reply(web::errorMessage("this server only shows values (WEB_READONLY=YES)"));
        return;
    }
    const int n = resolve(set.variable);
    if (n < 0) {
        reply(web::errorMessage("no variable named " + set.variable.name));
        return;
    }
    // An ordinary change, exactly as a ZELP client's; the trace names the page's address.
    script_->setVariable(*script_->variable(n), set.value, ChangeSource::webClient(c.peer));
}

// --- Panels -----------------------------------------------------------------------------------

void WebServer::sendPanel(Client& c, const std::string& name) {
    // Remembered before the file is read, so a page that waits on a missing panel is shown it as
    // soon as another page saves it.
    c.panel = name;
    const PanelOnDisk disk = readPanel(config_.panelsFolder, name);
    if (!disk.problem.empty()) {
        log(disk.problem);
        // The page still gets a complete panel message, with an empty default surface and the
        // reason as its error.
        web::Panel empty;
        empty.surface = web::parsePanel("panel width=800 height=480", "").surface;
        empty.errors.push_back({0, "", disk.problem});  // it names the file itself
        QJsonObject json = web::panelJson(empty, name, disk.version, false);
        // fileName was left empty above so that the error is not prefixed with a name it already
        // contains; the page gets the name here instead.
        json.insert(QStringLiteral("file"), QString::fromStdString(disk.shownName));
        c.socket->sendTextMessage(
            QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)));
        return;
    }
    for (const std::string& e : disk.panel.errorTexts()) {
        // The notice about a file not made yet is for the page alone and does not go to the log.
        if (disk.exists) log("Panel " + e);
    }
    c.socket->sendTextMessage(
        QString::fromUtf8(QJsonDocument(web::panelJson(disk.panel, name, disk.version, disk.exists))
                              .toJson(QJsonDocument::Compact)));
}

void WebServer::sendPanelList(Client& c) {
    // The files NAME.panel whose NAME a page can ask for, sorted; at most 1000.
    std::vector<std::string> names;
    std::error_code ec;
    // A missing folder sets ec at once and gives an empty list. An error on the way ends the loop
    // and keeps the names found so far.
    for (std::filesystem::directory_iterator it(config_.panelsFolder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::filesystem::path& file = it->path();
        const std::string stem = file.stem().string();
        // A backup such as demo.panel.bak has the extension .bak and is left out. So is a.b.panel,
        // because its stem contains a dot.
        if (file.extension() == ".panel" && web::validPanelName(stem)) names.push_back(stem);
        // The cut comes before the sort, so beyond 1000 names the folder's own order decides which
        // are listed.
        if (names.size() >= 1000) break;
    }
    std::sort(names.begin(), names.end());
    std::string out = R"({"type":"panels","names":[)";
    for (std::size_t n = 0; n < names.size(); ++n)
        out += (n > 0 ? "," : "") + web::jsonString(names[n]);
    out += "]}";
    c.socket->sendTextMessage(QString::fromStdString(out));
}

// Checks everything before it touches the disk: permission, file state, version, the page's items,
// and finally the finished text. A failure at any of these steps is logged and answered through
// `refuse`, and the file stays as it was.
void WebServer::savePanel(Client& c, const web::SaveMessage& save) {
    auto refuse = [&](const std::string& text) {
        log("Panel " + save.name + " not saved for web client " + c.peer + ": " + text);
        c.socket->sendTextMessage(
            QString::fromStdString(web::savedMessage(save.name, false, text)));
    };
    if (config_.readOnly) {
        refuse("this server only shows values (WEB_READONLY=YES)");
        return;
    }
    const PanelOnDisk disk = readPanel(config_.panelsFolder, save.name);
    if (!disk.problem.empty()) {
        refuse(disk.problem);
        return;
    }
    // Two pages load version A and the first saves, which makes B. The second still sends A and is
    // refused, so the first page's work is kept. For a new panel both sides are "none".
    if (save.version != disk.version) {
        refuse(disk.shownName +
               " changed on disk since this page loaded it; it was not overwritten. Reload the "
               "panel to see the file as it is now");
        return;
    }
    // `exists` is tested because a missing file carries its notice in the same list, and that must
    // not prevent the first save.
    if (disk.exists && !disk.panel.errors.empty()) {
        refuse(disk.shownName + " has errors; correct the file by hand first (" +
               disk.panel.errorTexts().front() + ")");
        return;
    }
    // The page's items are checked as the file's lines are.
    std::vector<web::PanelError> errors;
    std::string error;
    auto surface = web::panelItemFromJson(save.surface, "panel", &error);
    if (!surface) {
        refuse("the panel: " + error);
        return;
    }
    // The result is not needed here: a failure leaves its entry in `errors`, which is examined
    // after the widgets have been checked too.
    web::checkPanelItem(*surface, errors);
    std::vector<web::PanelItem> widgets;
    std::set<std::string> ids;
    for (const QJsonValue& v : save.widgets) {
        auto w = web::panelItemFromJson(v.toObject(), "", &error);
        if (!w) {
            refuse("a widget: " + error);
            return;
        }
        if (!web::checkPanelItem(*w, errors)) continue;
        // writePanel matches widgets to lines by id, so each needs one of its own. An empty id is
        // caught before the insert; of two widgets called "beacon" the second fails.
        if (w->id().empty() || !ids.insert(w->id()).second) {
            errors.push_back(
                {0, "id",
                 "widget ids must be given and differ (\"" + w->id() + "\" is empty or twice)"});
            continue;
        }
        widgets.push_back(std::move(*w));
    }
    if (!errors.empty()) {
        // A Panel is filled just for its errorTexts, so the message has the same form as one about
        // the file. Only the first error is sent.
        web::Panel shown;
        shown.fileName = disk.shownName;
        shown.errors = errors;
        refuse(shown.errorTexts().front());
        return;
    }
    const std::string text = web::writePanel(disk.panel, *surface, widgets);
    // The text is read back before it replaces anything, so a file that parsePanel would reject,
    // or that exceeds the size limit, is never written.
    const web::Panel again = web::parsePanel(text, disk.shownName);
    if (!again.errors.empty() || text.size() > web::kMaxPanelFile) {
        refuse("the new text would not read back: " + (again.errors.empty()
                                                           ? std::string("larger than 1 MiB")
                                                           : again.errorTexts().front()));
        return;
    }
    std::error_code ec;
    // The result is not examined: an existing folder is no error, and a folder that could not be
    // made lets replaceFile fail with its own message.
    std::filesystem::create_directory(config_.panelsFolder, ec);
    // The previous content stays beside it as NAME.panel.bak.
    ReplaceOptions options;
    options.keepBackup = true;
    if (!replaceFile(disk.path, text, options, &error)) {
        refuse(error);
        return;
    }
    // Computed from the text just written, so the page can save again with this version without
    // loading the panel anew.
    const std::string version = web::panelVersion(text);
    log("Panel " + disk.shownName + " saved by web client " + c.peer + " (" +
        std::to_string(widgets.size()) + " widgets)");
    c.socket->sendTextMessage(QString::fromStdString(web::savedMessage(save.name, true, version)));
    // Every page showing this panel gets it as it is now.
    std::vector<Client*> showing;
    {
        std::lock_guard lock(mutex_);
        for (const auto& other : clients_) {
            if (other->panel == save.name) showing.push_back(other.get());
        }
    }
    // sendPanel reads the file and writes to a socket, so it runs after the lock is released. The
    // page that saved is included if it had asked for this panel.
    for (Client* other : showing)
        sendPanel(*other, save.name);
}

void WebServer::subscribe(Client& c, bool all, const std::vector<int>& numbers) {
    std::vector<web::SnapshotEntry> entries;
    {
        // The values and the subscription are taken together: a change made after the snapshot
        // is marked, one made before is in it.
        std::lock_guard variables(script_->variableLock());
        // The order is the variable lock first, then mutex_. Code that needs both must keep it, or
        // two threads could each wait for the other.
        std::lock_guard lock(mutex_);
        auto add = [&](int n) {
            const TVariable& v = *script_->variable(n);
            c.subscribed[static_cast<std::size_t>(n)] = 1;
            // The snapshot carries the current value, so an older mark would only send it twice.
            // Variable 130 is bit 2 of word 2.
            c.marks[static_cast<std::size_t>(n) / 64] &= ~(std::uint64_t{1} << (n % 64));
            // announce does not keep latest_ up to date while nobody is subscribed, so the value
            // is taken from the script here.
            latest_[static_cast<std::size_t>(n)] = v.value;
            entries.push_back(
                {n, v.definition != nullptr ? v.definition->name : std::string(), v.value});
        };
        if (all) {
            for (int n = 0; n < kVariableCount; ++n) {
                // "all" takes just the variables in use at this moment; a number asked for by
                // itself is added even when unused.
                if (script_->variable(n)->used) add(n);
            }
        }
        for (int n : numbers)
            add(n);
        // Subscriptions add up, and a later message removes none. The client is counted on its
        // first one only.
        if (!c.subscribedAny) {
            c.subscribedAny = true;
            subscribedClients_.fetch_add(1);
        }
    }
    // Built and sent after both locks are released, so changes to variables do not wait for the
    // text of a large snapshot.
    c.socket->sendTextMessage(QString::fromStdString(web::snapshotMessage(entries)));
}

void WebServer::announce(const TVariable& v, int32_t value) {
    // With no subscriber a change costs one atomic read and takes no lock.
    if (subscribedClients_.load(std::memory_order_relaxed) == 0) return;
    const auto n = static_cast<std::size_t>(v.number);
    std::lock_guard lock(mutex_);
    latest_[n] = value;
    for (const auto& c : clients_) {
        if (c->subscribed[n]) {
            // A variable that changes again before the next frame sets the same bit, so 0, 1, 0
            // within one interval is sent once, as 0.
            c->marks[n / 64] |= std::uint64_t{1} << (n % 64);
            c->marked = true;
        }
    }
}

void WebServer::sendFrames() {
    // The frames are gathered under the lock and sent after it, so announce does not wait while
    // sockets are written to.
    std::vector<std::pair<QWebSocket*, std::string>> frames;
    {
        std::lock_guard lock(mutex_);
        for (const auto& c : clients_) {
            // A client that has not taken its last frames keeps its marks: its next frame
            // carries the values of then, never a queue of the ones in between.
            if (!c->marked || c->socket->bytesToWrite() > config_.limits.maxQueuedBytes) continue;
            std::string message;
            for (std::size_t w = 0; w < kMarkWords; ++w) {
                std::uint64_t bits = c->marks[w];
                // Cleared under the same lock that announce marks under, so a change arriving
                // later sets its bit anew and goes into the next frame.
                c->marks[w] = 0;
                while (bits != 0) {
                    const int bit = std::countr_zero(bits);
                    // Clears the lowest set bit, the one just found: 1010 in binary gives bit 1,
                    // then 1000 gives bit 3. The loop runs once per changed variable, in rising
                    // order.
                    bits &= bits - 1;
                    // The reverse of the split made when marking: bit 2 of word 2 is variable 130.
                    const std::size_t n = w * 64 + static_cast<std::size_t>(bit);
                    web::appendChange(message, static_cast<int>(n), latest_[n]);
                }
            }
            c->marked = false;
            frames.emplace_back(c->socket, web::finishChanges(std::move(message)));
        }
    }
    for (auto& [socket, text] : frames)
        socket->sendTextMessage(QString::fromStdString(text));
}

}  // namespace kivo
