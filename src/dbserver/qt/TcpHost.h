#pragma once
// Carries the server's bytes over TCP: accepts connections, hands what arrives to the
// SessionHost and writes what it sends. No rule lives here.
//
// Every accepted socket gets TCP no-delay and keep-alive (60 s idle, 6 probes 10 s apart),
// so a vanished peer is noticed in about two minutes. With a certificate and key the
// server speaks TLS on every connection (the workstation pins the certificate's
// fingerprint).
// Threads: the server's one thread (the Qt event loop).
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <map>

#include "dbserver/SessionHost.h"

class QTcpSocket;

namespace tarvix::dbserver::qt {

class TlsServer;

class TcpHost final : public QObject, public HostTransport {
public:
    explicit TcpHost(QObject* parent = nullptr);
    ~TcpHost() override;

    void SetHost(SessionHost* host) { host_ = host; }
    // TLS for every connection from now on; false (and *error) when the files do not load.
    bool UseTls(const QString& certFile, const QString& keyFile, QString* error);
    bool Listen(const QString& address, quint16 port, QString* error);
    quint16 Port() const;

    void Send(ConnId id, const net::Bytes& bytes) override;
    void Close(ConnId id) override;

private:
    void OnNewConnection();
    void Adopt(QTcpSocket* socket);
    void OnReadyRead(ConnId id, QTcpSocket* socket);
    void Forget(ConnId id, QTcpSocket* socket, const QString& reason);

    TlsServer* server_;
    SessionHost* host_ = nullptr;
    std::map<ConnId, QTcpSocket*> sockets_;
};

}  // namespace tarvix::dbserver::qt
