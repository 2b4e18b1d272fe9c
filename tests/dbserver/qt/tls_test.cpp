// TLS between the workstation's client and the server: the certificate is accepted only by
// its pinned SHA-256 fingerprint.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTimer>
#include <atomic>
#include <thread>

#include "../host_fixture.h"
#include "dbclient/qt/TcpClient.h"
#include "dbserver/qt/TcpHost.h"

namespace tarvix::dbserver::testing {
namespace {

// As a base listed ahead of BaseEnv, this holds a clock that is already built when BaseEnv's
// constructor receives it. A clock that was a plain member of TlsServer would be built after both
// bases.
struct TlsClockHolder {
    RealClock rclock;
};

struct TlsServer : TlsClockHolder, BaseEnv {
    qt::TcpHost tcp;
    std::unique_ptr<SessionHost> host;
    QString cert, key, sha256;
    bool ready = false;

    // Each early return leaves ready false, which the test turns into a skip instead of a failure.
    TlsServer() : BaseEnv(rclock) {
        cert = QString::fromStdString(dir.Path() + "cert.pem");
        key = QString::fromStdString(dir.Path() + "key.pem");
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=tarvix-test", "-days", "1",
                            "-keyout", key, "-out", cert});
        if (!p.waitForFinished(30000) || p.exitCode() != 0) return;
        QFile f(cert);
        if (!f.open(QIODevice::ReadOnly)) return;
        // The digest is 32 bytes, so the pin is 64 hex digits, the same length as the all-zero pin
        // tried later.
        sha256 = QString::fromLatin1(QSslCertificate(&f).digest(QCryptographicHash::Sha256).toHex());
        // The host is built on tcp and tcp then gets a pointer back to it, so both links must
        // stand before Listen lets a peer in.
        host = std::make_unique<SessionHost>(*engine, clock, *login, tcp, [](std::string_view) {}, Secret());
        tcp.SetHost(host.get());
        QString error;
        // Port 0 lets the system choose a free port, which the test reads back through Port().
        ready = tcp.UseTls(cert, key, &error) && tcp.Listen("127.0.0.1", 0, &error);
    }
    // The host goes while tcp and the environment it was built on still exist.
    ~TlsServer() { host.reset(); }
};

// The client's blocking waits run on a thread of their own while the server's loop serves.
template <class F>
void WithServerLoop(F work) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        work();
        done = true;
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The timer fires inside the running loop, so work that ends before exec() starts is still
        // noticed at the first tick.
        if (done.load()) QCoreApplication::quit();
    });
    poll.start(5);
    // This cap ends the serving, not the worker: join() still waits for work to return.
    QTimer::singleShot(20000, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    t.join();
}

TEST(TlsTest, TheServerIsTakenOnlyByItsPinnedFingerprint) {
    if (!QSslSocket::supportsSsl()) GTEST_SKIP() << "no TLS backend";
    TlsServer s;
    if (!s.ready) GTEST_SKIP() << "openssl could not make a test certificate";
    const quint16 port = s.tcp.Port();
    bool pinnedOk = false, wrongRefused = false, plainRefused = false;
    // Starting from 99 keeps a login that never ran from passing as status 0.
    std::uint16_t status = 99;
    WithServerLoop([&] {
        RealClock c;
        int err = 0;
        std::string text;
        {
            dbclient::qt::TcpClient client(c);
            pinnedOk = client.Connect("127.0.0.1", port, {true, s.sha256}, &err, &text);
            if (pinnedOk) {
                std::vector<net::Bytes> notes;
                status = net::PacketHead(
                    client.Execute(BaseEnv::LoginRequest(W("ИВАНОВ"), "1"), 30000, notes));
            }
        }
        {
            dbclient::qt::TcpClient client(c);
            wrongRefused = !client.Connect("127.0.0.1", port, {true, QString(64, QLatin1Char('0'))}, &err, &text);
        }
        {
            // A plain client gets no answer it can read: the server speaks TLS only.
            dbclient::qt::TcpClient client(c);
            // A TCP connection can succeed before any TLS exchange, so the refusal may show only
            // when Execute throws.
            if (client.Connect("127.0.0.1", port, {}, &err, &text)) {
                std::vector<net::Bytes> notes;
                try {
                    client.Execute(net::req::Identify(), 2000, notes);
                } catch (const std::exception&) {
                    plainRefused = true;
                }
            } else {
                plainRefused = true;
            }
        }
    });
    EXPECT_TRUE(pinnedOk);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(wrongRefused);
    EXPECT_TRUE(plainRefused);
}

}  // namespace
}  // namespace tarvix::dbserver::testing
