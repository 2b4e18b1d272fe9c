/*
 * Drives a ClientConnection over a Qt socket, plain or TLS, with blocking waits. Execute pumps
 * bytes between the socket and conn_ until the reply is whole; between requests the readyRead
 * handler reads notifications through Poll. conn_.Busy() decides which of the two reads the
 * incoming bytes. Failures after connecting go through Fail, which drops the connection and
 * throws; the handler turns that exception into a call of onFatal_. SetUnasked hooks the current
 * socket, so it has to follow Connect.
 */
#include "dbclient/qt/TcpClient.h"

#include <QCryptographicHash>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <cerrno>

#include "platform/FatalError.h"
#include "platform/Socket.h"

namespace tarvix::dbclient::qt {

namespace {
// Folds Qt's errors into errno numbers for the ClientConnection texts; the rest become EIO, which
// SocketErrorText shows as a bare number.
int ErrnoOf(QAbstractSocket::SocketError e) {
    switch (e) {
        case QAbstractSocket::ConnectionRefusedError: return ECONNREFUSED;
        case QAbstractSocket::RemoteHostClosedError: return ECONNRESET;
        case QAbstractSocket::HostNotFoundError: return EHOSTUNREACH;
        case QAbstractSocket::SocketTimeoutError: return ETIMEDOUT;
        case QAbstractSocket::NetworkError: return ENETDOWN;
        case QAbstractSocket::SocketAccessError: return EACCES;
        default: return EIO;
    }
}

// "AB:CD:01" becomes "abcd01", the form in which toHex writes the computed digest.
QString Normalised(QString hex) { return hex.remove(QLatin1Char(':')).toLower(); }
}  // namespace

TcpClient::TcpClient(Clock& clock) : clock_(clock) {}
// Defined here because the header only forward-declares QTcpSocket, and unique_ptr needs the full
// type to delete it.
TcpClient::~TcpClient() = default;

bool TcpClient::Connected() const { return socket_ && socket_->state() == QAbstractSocket::ConnectedState; }

bool TcpClient::Connect(const std::string& address, quint16 port, const TlsPin& tls, int* sysErr, std::string* text) {
    if (tls.on) {
        auto* ssl = new QSslSocket;
        // socket_ owns the object from here on; ssl is only a typed view of it for the TLS calls.
        socket_.reset(ssl);
        QSslConfiguration c = ssl->sslConfiguration();
        c.setPeerVerifyMode(QSslSocket::QueryPeer);  // the fingerprint below is the check
        ssl->setSslConfiguration(c);
        ssl->connectToHostEncrypted(QString::fromStdString(address), port);
        // Certificate errors do not stop the handshake; acceptance rests on the fingerprint
        // comparison after it.
        QObject::connect(ssl, &QSslSocket::sslErrors, ssl, [ssl](const QList<QSslError>&) { ssl->ignoreSslErrors(); });
        if (!ssl->waitForEncrypted(static_cast<int>(kConnectTimeoutMs))) {
            *sysErr = ErrnoOf(ssl->error());
            *text = ssl->errorString().toStdString();
            return false;
        }
        // The digest covers the whole certificate, so a renewed one needs a new pin even if its
        // key is unchanged.
        const QByteArray der = ssl->peerCertificate().toDer();
        const QString got = QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex());
        if (got != Normalised(tls.sha256)) {
            ssl->abort();
            *sysErr = EACCES;
            *text = "the server's certificate is not the pinned one (SHA-256 " + got.toStdString() + ")";
            return false;
        }
    } else {
        socket_ = std::make_unique<QTcpSocket>();
        socket_->connectToHost(QString::fromStdString(address), port);
        if (!socket_->waitForConnected(static_cast<int>(kConnectTimeoutMs))) {
            *sysErr = socket_->error() == QAbstractSocket::SocketTimeoutError ? ETIMEDOUT : ErrnoOf(socket_->error());
            *text = socket_->errorString().toStdString();
            socket_->abort();
            return false;
        }
    }
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Zero means no limit on Qt's read buffer; the packet size limit is applied later, in conn_.
    socket_->setReadBufferSize(0);
    // Qt has a valid descriptor to give only once the socket is connected.
    net_os::SetKeepAlive(static_cast<int>(socket_->socketDescriptor()), 60, 10, 6);
    return true;
}

// abort closes at once and discards unsent data, so a later Execute finds the socket unconnected
// and fails at its first check.
void TcpClient::Fail(const std::string& text) {
    if (socket_) socket_->abort();
    throw FatalError(text);
}

net::Bytes TcpClient::Execute(const net::Bytes& request, std::uint32_t timeoutMs, std::vector<net::Bytes>& notes) {
    if (!Connected()) Fail("Сервер закрыт!");
    if (auto e = conn_.Begin(request, clock_.TickMs(), timeoutMs); !e.empty()) Fail(e);
    const qint64 n = socket_->write(reinterpret_cast<const char*>(request.data()), static_cast<qint64>(request.size()));
    // The socket's error only matters when the write failed; Sent ignores it otherwise.
    if (auto e = conn_.Sent(n < 0 ? -1 : static_cast<long>(n), ErrnoOf(socket_->error())); !e.empty()) Fail(e);
    while (!conn_.HasReply()) {
        const std::uint32_t left = conn_.MsLeft(clock_.TickMs());
        if (left == 0) Fail(conn_.TimedOut());
        // write only queues the data in Qt, so a large request is pushed out here in steps. The
        // short waits bring the loop back to the deadline check at least every 150 ms or so.
        if (socket_->bytesToWrite() > 0) socket_->waitForBytesWritten(static_cast<int>(std::min<std::uint32_t>(left, 50)));
        if (socket_->bytesAvailable() == 0 && !socket_->waitForReadyRead(static_cast<int>(std::min<std::uint32_t>(left, 100)))) {
            if (socket_->state() != QAbstractSocket::ConnectedState) {
                // A server may send its reply and close at once. Bytes still buffered are read on
                // the next pass, and only an empty buffer counts as a closed connection.
                if (socket_->bytesAvailable() == 0) Fail(conn_.PeerClosed());
            } else if (socket_->error() != QAbstractSocket::SocketTimeoutError &&
                       socket_->error() != QAbstractSocket::UnknownSocketError) {
                // A wait that merely ran out leaves SocketTimeoutError, and UnknownSocketError is
                // Qt's value for no particular error; both just go round again.
                Fail(conn_.ReceiveFailed(ErrnoOf(socket_->error())));
            }
            continue;
        }
        const QByteArray b = socket_->readAll();
        if (auto e = conn_.Received(reinterpret_cast<const std::uint8_t*>(b.constData()),
                                    static_cast<std::size_t>(b.size()), clock_.TickMs());
            !e.empty())
            Fail(e);
    }
    net::Bytes reply = conn_.TakeReply();
    // Handed over only after TakeReply, when the connection is free for requests the caller's
    // handling may send.
    for (auto& n2 : conn_.TakeNotifications()) notes.push_back(std::move(n2));
    return reply;
}

void TcpClient::SetUnasked(std::function<void(const net::Bytes&)> handler,
                           std::function<void(const std::string&)> onFatal) {
    unasked_ = std::move(handler);
    onFatal_ = std::move(onFatal);
    if (!socket_) return;
    // The socket is also the context object, so the connection goes away together with it.
    QObject::connect(socket_.get(), &QIODevice::readyRead, socket_.get(), [this] {
        if (conn_.Busy()) return;  // the waiting request reads it
        try {
            std::vector<net::Bytes> notes = Poll();
            const std::uint32_t until = clock_.TickMs() + kUnaskedTimeoutMs;
            // Qt does not emit readyRead again from inside its own handler, so the rest of a split
            // packet has to be waited for and polled here.
            while (conn_.PartialUnasked()) {
                // The signed difference stays right when the tick counter wraps.
                const std::int32_t left = static_cast<std::int32_t>(until - clock_.TickMs());
                if (left <= 0) Fail(conn_.TimedOut());
                if (!socket_->waitForReadyRead(left)) {
                    if (socket_->state() != QAbstractSocket::ConnectedState) Fail(conn_.PeerClosed());
                    // A plain timeout returns to the check above, which ends the wait.
                    continue;
                }
                for (auto& n : Poll()) notes.push_back(std::move(n));
            }
            // Handlers run after the reading is finished, so a request sent from one does not meet
            // a half-read packet.
            for (const auto& n : notes)
                if (unasked_) unasked_(n);
        } catch (const FatalError& e) {
            if (onFatal_) onFatal_(e.what());
        }
    });
    QObject::connect(socket_.get(), &QAbstractSocket::errorOccurred, socket_.get(),
                     [this](QAbstractSocket::SocketError e) {
                         // An orderly close says nothing here: the next request finds it.
                         if (conn_.Busy() || e == QAbstractSocket::RemoteHostClosedError) return;
                         // Of the codes ErrnoOf can give here, only ENETDOWN has a text; the
                         // others stay silent.
                         const std::string t = ClosedText(ErrnoOf(e));
                         if (!t.empty() && onFatal_) onFatal_(t);
                     });
}

std::vector<net::Bytes> TcpClient::Poll() {
    std::vector<net::Bytes> notes;
    if (!socket_) return notes;
    const QByteArray b = socket_->readAll();
    // Even with no new bytes, notifications already queued in conn_ are returned.
    if (!b.isEmpty()) {
        if (auto e = conn_.Received(reinterpret_cast<const std::uint8_t*>(b.constData()),
                                    static_cast<std::size_t>(b.size()), clock_.TickMs());
            !e.empty())
            Fail(e);
    }
    return conn_.TakeNotifications();
}

}  // namespace tarvix::dbclient::qt
