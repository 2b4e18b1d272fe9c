/*
 * Carries the host's connections over Qt sockets, plain or TLS. Adopt registers each new socket
 * under the id that the host gives it; from then on received bytes, the unsent count and the end
 * of the connection go to the host, while the host calls Send and Close. sockets_ is the shared
 * state: an id missing from it is finished, and whichever of Forget and Close removes it first
 * settles how the connection ends.
 */
#include "dbserver/qt/TcpHost.h"

#include <QFile>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include "platform/Socket.h"

namespace tarvix::dbserver::qt {

// A QTcpServer that wraps each accepted descriptor in a QSslSocket when TLS is on.
class TlsServer final : public QTcpServer {
public:
    using QTcpServer::QTcpServer;
    bool tls = false;
    QSslCertificate cert;
    QSslKey key;

protected:
    // A descriptor that the socket object cannot take over is dropped here and never becomes a
    // pending connection.
    void incomingConnection(qintptr fd) override {
        QTcpSocket* s = nullptr;
        if (tls) {
            auto* ssl = new QSslSocket(this);
            if (!ssl->setSocketDescriptor(fd)) {
                delete ssl;
                return;
            }
            QSslConfiguration c = ssl->sslConfiguration();
            c.setLocalCertificate(cert);
            c.setPrivateKey(key);
            // Clients are not asked for a certificate; they identify themselves by the login.
            c.setPeerVerifyMode(QSslSocket::VerifyNone);
            ssl->setSslConfiguration(c);
            // Only starts the handshake. The socket is queued at once, and readyRead later
            // delivers decrypted bytes.
            ssl->startServerEncryption();
            s = ssl;
        } else {
            s = new QTcpSocket(this);
            if (!s->setSocketDescriptor(fd)) {
                delete s;
                return;
            }
        }
        addPendingConnection(s);
    }
};

TcpHost::TcpHost(QObject* parent) : QObject(parent), server_(new TlsServer(this)) {
    connect(server_, &QTcpServer::newConnection, this, &TcpHost::OnNewConnection);
}

TcpHost::~TcpHost() {
    for (auto& [id, s] : sockets_) {
        // Without this, abort() would emit disconnected and run Forget while sockets_ is being
        // walked.
        s->disconnect(this);
        s->abort();
    }
}

bool TcpHost::UseTls(const QString& certFile, const QString& keyFile, QString* error) {
    QFile cf(certFile), kf(keyFile);
    if (!cf.open(QIODevice::ReadOnly) || !kf.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the certificate or the key");
        return false;
    }
    server_->cert = QSslCertificate(&cf, QSsl::Pem);
    server_->key = QSslKey(&kf, QSsl::Rsa, QSsl::Pem);
    if (server_->key.isNull()) {
        // The attempt to read an RSA key has consumed the file, so it is rewound before the EC
        // attempt.
        kf.seek(0);
        server_->key = QSslKey(&kf, QSsl::Ec, QSsl::Pem);
    }
    if (server_->cert.isNull() || server_->key.isNull()) {
        *error = QStringLiteral("the certificate or the key is not PEM");
        return false;
    }
    // Set last, so a failed call does not switch TLS on.
    server_->tls = true;
    return true;
}

bool TcpHost::Listen(const QString& address, quint16 port, QString* error) {
    QHostAddress a = address.isEmpty() ? QHostAddress(QHostAddress::AnyIPv4) : QHostAddress(address);
    if (a.isNull()) {
        *error = QStringLiteral("bad address ") + address;
        return false;
    }
    if (!server_->listen(a, port)) {
        *error = server_->errorString();
        return false;
    }
    return true;
}

quint16 TcpHost::Port() const { return server_->serverPort(); }

void TcpHost::OnNewConnection() {
    while (server_->hasPendingConnections()) Adopt(server_->nextPendingConnection());
}

// The id must be in sockets_ before any signal is connected, because the handlers ignore ids they
// do not find there.
void TcpHost::Adopt(QTcpSocket* s) {
    s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    net_os::SetKeepAlive(static_cast<int>(s->socketDescriptor()), 60, 10, 6);
    const ConnId id = host_->Accept(s->peerAddress().toString().toStdString());
    sockets_[id] = s;
    connect(s, &QTcpSocket::readyRead, this, [this, id, s] { OnReadyRead(id, s); });
    connect(s, &QTcpSocket::bytesWritten, this, [this, id, s] {
        if (sockets_.count(id)) host_->SetUnsent(id, static_cast<std::size_t>(s->bytesToWrite()));
    });
    connect(s, &QTcpSocket::disconnected, this, [this, id, s] { Forget(id, s, {}); });
    connect(s, &QAbstractSocket::errorOccurred, this, [this, id, s](QAbstractSocket::SocketError e) {
        if (e == QAbstractSocket::RemoteHostClosedError) return;  // disconnected follows
        Forget(id, s, s->errorString());
    });
    // Bytes may have come with the connection.
    if (s->bytesAvailable() > 0) OnReadyRead(id, s);
}

void TcpHost::OnReadyRead(ConnId id, QTcpSocket* s) {
    // Received may make the host close this very connection, so the id is looked up before each
    // read. The socket object itself is still there, as it is deleted later from the event loop.
    while (sockets_.count(id) && s->bytesAvailable() > 0) {
        const QByteArray b = s->read(64 * 1024);
        if (b.isEmpty()) break;
        host_->Received(id, reinterpret_cast<const std::uint8_t*>(b.constData()), static_cast<std::size_t>(b.size()));
    }
    if (sockets_.count(id)) host_->SetUnsent(id, static_cast<std::size_t>(s->bytesToWrite()));
}

// Erasing first makes a second signal for the same socket, such as disconnected after an error,
// return early, so the host hears of the end once. The host is told last, when Send can no longer
// reach the socket.
void TcpHost::Forget(ConnId id, QTcpSocket* s, const QString& reason) {
    auto it = sockets_.find(id);
    if (it == sockets_.end()) return;
    sockets_.erase(it);
    s->disconnect(this);
    s->abort();
    s->deleteLater();
    host_->Closed(id, reason.toStdString());
}

void TcpHost::Send(ConnId id, const net::Bytes& bytes) {
    auto it = sockets_.find(id);
    if (it == sockets_.end()) return;
    it->second->write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

// The host forgets the id itself, so the signals to this object are cut and Closed is not called
// back. Further sends to the id are dropped.
void TcpHost::Close(ConnId id) {
    auto it = sockets_.find(id);
    if (it == sockets_.end()) return;
    QTcpSocket* s = it->second;
    sockets_.erase(it);
    s->disconnect(this);
    // What was written still goes out; a peer that never takes it is cut after 5 s.
    connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    // The socket is the timer's context: if it is deleted earlier, the call does not happen.
    QTimer::singleShot(5000, s, [s] { s->abort(); s->deleteLater(); });
    s->flush();
    // Closes only after the bytes still waiting have been written, so a last refusal or notice can
    // reach the peer.
    s->disconnectFromHost();
}

}  // namespace tarvix::dbserver::qt
