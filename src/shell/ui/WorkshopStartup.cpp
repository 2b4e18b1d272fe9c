/*
 * Opens the workshop session at start-up, drives it with a timer and closes it again. The
 * constructor first connects to a database server if the configuration asks for one, then opens
 * the session with that client or with null, and starts the timer last. Close undoes this in
 * reverse order, and the destructor calls it too. Once open_ is false, the accessors no longer
 * reach into the station: Database gives null and Switches gives the copy kept at closing.
 */
#include "shell/ui/WorkshopStartup.h"

#include "db/Client.h"
#include "dbclient/ServerConnect.h"
#include "dbclient/qt/TcpClient.h"
#include "dbclient/qt/TcpConfigDialog.h"
#include "platform/FatalError.h"
#include "platform/Prompter.h"
#include "station/Station.h"
#include "workshop/OpenWorkshop.h"

namespace tarvix::shell::ui {

WorkshopStartup::WorkshopStartup(station::Station& station, Prompter& prompter)
    : station_(station) {
    std::string network;
    station.Config().PeekTextKey(kDbServerKey, network);
    // Only the exact text "1" selects the server; with any other value server_ stays null, which
    // is also what Network() reports.
    if (network == "1") {
        // The server is found (or asked for) before anything is opened: the address is
        // needed before the panel exists.
        server_ = std::make_unique<dbclient::qt::TcpClient>(station.GetClock());
        // TLS when the workshop turned it on (advised on shared or wireless networks): the
        // server's certificate is known by its pinned fingerprint, there is no authority.
        std::string tls, pin;
        station.Config().PeekTextKey("IP_TLS", tls);
        station.Config().PeekTextKey("IP_TLS_SHA256", pin);
        // Adapts TcpClient to the Connector interface: ConnectToServer supplies just an address,
        // and the TLS choice and pin read above are added to each attempt here.
        struct TcpConnector final : dbclient::Connector {
            dbclient::qt::TcpClient& c;
            dbclient::qt::TlsPin tls;
            TcpConnector(dbclient::qt::TcpClient& t, dbclient::qt::TlsPin p) : c(t), tls(std::move(p)) {}
            bool Connect(const dbclient::ServerAddress& a, int* err) override {
                std::string text;
                return c.Connect(a.address, a.port, tls, err, &text);
            }
        } connector(*server_, {tls == "1", QString::fromStdString(pin)});
        dbclient::qt::DialogAddressUi ui(prompter);
        std::string address, port;
        station.Config().PeekTextKey("IP_ADDRESS", address);
        station.Config().PeekTextKey("IP_PORT", port);
        // The callback stores the address and port under the same keys they were read from, so the
        // next start begins with them.
        dbclient::ConnectToServer(address, port, ui, connector, prompter,
                                  [&station](const dbclient::ServerAddress& a) {
                                      station.Config().WriteTextKey("IP_ADDRESS", a.address);
                                      station.Config().WriteTextKey("IP_PORT", std::to_string(a.port));
                                  });
    }
    {
        WaitCursor wait(&prompter);
        station_.OpenWorkshop(&prompter, server_.get());
    }
    if (server_) {
        // The database client is taken from the opened workshop, so this wiring has to follow
        // OpenWorkshop. Messages the server sends unasked go to that client, and a reported error
        // text becomes the fatal error.
        db::DbClient* client = station_.Workshop()->Database()->client.get();
        server_->SetUnasked([client](const net::Bytes& n) { client->Notify(n); },
                            [&prompter](const std::string& text) { RaiseFatal(&prompter, text); });
    }
    // Set only after everything above has succeeded; if a step throws, the destructor does not run
    // and the timer has never started.
    open_ = true;
    timer_.setObjectName(QString::fromLatin1(kEngineTimerName));
    timer_.setInterval(kEngineTimerMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    timer_.start();
}

WorkshopStartup::~WorkshopStartup() { Close(); }

void WorkshopStartup::Close() {
    timer_.stop();
    if (!open_) return;
    open_ = false;
    // The switches are copied while the workshop still exists, because Switches() returns a
    // reference and needs something to refer to after closing.
    if (auto* w = station_.Workshop()) lastSwitches_ = w->Switches();
    station_.CloseWorkshop();
    // The session was given a raw pointer to this client, so the client is released after the
    // session is closed.
    server_.reset();
}

bool WorkshopStartup::IsOpen() const { return open_ && station_.Workshop(); }

void WorkshopStartup::ReadSwitches() {
    if (auto* w = open_ ? station_.Workshop() : nullptr) w->ReadSwitches();
}

const WorkshopSwitches& WorkshopStartup::Switches() const {
    if (auto* w = open_ ? station_.Workshop() : nullptr) return w->Switches();
    return lastSwitches_;
}

workshop::WorkshopDatabase* WorkshopStartup::Database() const {
    auto* w = open_ ? station_.Workshop() : nullptr;
    return w ? w->Database() : nullptr;
}

void WorkshopStartup::Tick() {
    if (open_) station_.EngineTick();
}

}  // namespace tarvix::shell::ui
