/*
 * Carries datagrams between one UDP socket and the rest of the runtime. Incoming ones are read in
 * a loop on the socket's thread and handed to the receiver as text, plain address and port.
 * Outgoing texts, from whichever thread, wait in a queue until a queued call to flush() resolves
 * their hosts and writes the batch. The queue and its flags are shared under queueLock_; the
 * socket and the host cache belong to the socket's thread.
 */
#include "net/datagram_socket.h"

#include <QHostInfo>
#include <QMetaObject>
#include <QNetworkDatagram>

#include "net/address_allow_list.h"

namespace kivo::datagram {

DatagramSocket::DatagramSocket(Receiver receiver, Logger logger, QObject* parent)
    : QObject(parent), receiver_(std::move(receiver)), logger_(std::move(logger)) {}

DatagramSocket::~DatagramSocket() {
    close();
}

bool DatagramSocket::open(int port) {
    // A repeated call rebinds: texts still queued leave through the old socket first.
    close();
    socket_ = new QUdpSocket(this);
    // Not shared: a second runtime on the same port must fail here, not steal datagrams.
    if (!socket_->bind(QHostAddress::AnyIPv4, static_cast<quint16>(port),
                       QUdpSocket::DontShareAddress)) {
        if (logger_) {
            logger_("Datagrams: cannot bind UDP port " + std::to_string(port) + ": " +
                    socket_->errorString().toStdString());
        }
        delete socket_;
        socket_ = nullptr;
        return false;
    }
    connect(socket_, &QUdpSocket::readyRead, this, &DatagramSocket::readPending);
    return true;
}

void DatagramSocket::close() {
    if (socket_ == nullptr) return;
    // Flush while socket_ is still set: without a socket, flush() takes the batch off the queue
    // and discards it.
    flush();
    socket_->disconnect(this);
    socket_->close();
    delete socket_;
    socket_ = nullptr;
}

bool DatagramSocket::isOpen() const {
    return socket_ != nullptr;
}

int DatagramSocket::localPort() const {
    return socket_ != nullptr ? socket_->localPort() : 0;
}

void DatagramSocket::readPending() {
    // The socket is tested on each turn because the receiver may call close(), which deletes it.
    while (socket_ != nullptr && socket_->hasPendingDatagrams()) {
        const qint64 size = socket_->pendingDatagramSize();
        if (size < 0 || size > static_cast<qint64>(kMaxDatagram)) {
            // Too long for the protocol: read and drop it whole.
            socket_->readDatagram(nullptr, 0);
            continue;
        }
        const QNetworkDatagram d = socket_->receiveDatagram(kMaxDatagram);
        if (!d.isValid()) continue;
        const std::string address =
            AddressAllowList::plain(d.senderAddress()).toString().toStdString();
        const QByteArray data = d.data();
        if (receiver_)
            receiver_(std::string_view(data.constData(), static_cast<std::size_t>(data.size())),
                      address, d.senderPort());
    }
}

void DatagramSocket::sendTo(std::string_view text, const std::string& host, int port) {
    bool schedule = false;
    {
        // logger_ runs with this non-recursive lock held, so it must not call sendTo().
        std::lock_guard lock(queueLock_);
        if (queue_.size() >= kMaxQueued) {
            if (!overflowLogged_ && logger_) {
                overflowLogged_ = true;
                logger_("Datagrams: send queue full, datagrams dropped");
            }
            return;
        }
        queue_.push_back(Outgoing{std::string(text), host, port});
        // Only the first text after a flush schedules the next one: three calls before the event
        // loop turns give three queued texts and one flush().
        if (!flushScheduled_) {
            flushScheduled_ = true;
            schedule = true;
        }
    }
    if (schedule) QMetaObject::invokeMethod(this, &DatagramSocket::flush, Qt::QueuedConnection);
}

QHostAddress DatagramSocket::resolve(const std::string& host) {
    QHostAddress a(QString::fromStdString(host));
    if (!a.isNull()) return a;
    if (QString::fromStdString(host).compare("localhost", Qt::CaseInsensitive) == 0)
        return QHostAddress(QHostAddress::LocalHost);
    auto it = resolved_.find(host);
    if (it != resolved_.end()) return it->second;
    // A host name is looked up once per socket; the lookup blocks the main thread only then.
    QHostAddress found;
    const QHostInfo info = QHostInfo::fromName(QString::fromStdString(host));
    for (const QHostAddress& candidate : info.addresses()) {
        if (candidate.protocol() == QAbstractSocket::IPv4Protocol) {
            found = candidate;
            break;
        }
    }
    if (found.isNull() && !unresolvedLogged_[host] && logger_) {
        unresolvedLogged_[host] = true;
        logger_("Datagrams: cannot resolve host " + host);
    }
    // A failed lookup is stored too, as a null address, so flush() skips later texts for that host
    // without another blocking lookup, even after a reopen.
    resolved_[host] = found;
    return found;
}

void DatagramSocket::flush() {
    std::deque<Outgoing> batch;
    {
        std::lock_guard lock(queueLock_);
        // Batch and flag change under one lock, so a text queued after this schedules its own
        // flush(). Lookups and writes run with the lock released and do not hold up sendTo().
        batch.swap(queue_);
        flushScheduled_ = false;
        overflowLogged_ = false;
    }
    if (socket_ == nullptr) return;
    for (const Outgoing& o : batch) {
        const QHostAddress to = resolve(o.host);
        // Without the range check, port 65536 would wrap to 0 in the cast below.
        if (to.isNull() || o.port <= 0 || o.port > 65535) continue;
        socket_->writeDatagram(o.text.data(), static_cast<qint64>(o.text.size()), to,
                               static_cast<quint16>(o.port));
    }
}

}  // namespace kivo::datagram
