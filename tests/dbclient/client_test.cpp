/*
 * Exercises the client side of a connection without a real socket or window: address and port
 * parsing, the packet state kept by ClientConnection, and the connect loop in ConnectToServer.
 * ClientConnection is fed bytes, times and errno values by hand, and each outcome is read from the
 * text it returns. The connect tests script the dialog and the connector through queues and
 * afterwards look at what each recorded.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "dbclient/ClientConnection.h"
#include "dbclient/ServerAddress.h"
#include "net/Protocol.h"

namespace tarvix::dbclient {
namespace {

// Each refused address breaks a different rule: 300 does not fit an octet, 10.1 has too few parts,
// 010 has a leading zero. The all-zero and all-ones addresses are well formed and still refused.
TEST(ServerAddressTest, OnlyPlainDottedAddressesAndRealPortsAreTaken) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {{"192.168.1.10", true}, {"10.0.0.1", true},    {"127.0.0.1", true}, {"300.1.1.1", false},
                 {"0.0.0.0", false},     {"255.255.255.255", false}, {"10.1", false}, {"010.0.0.1", false},
                 {"1.2.3.4.5", false},   {"1.2.3.", false},     {" 1.2.3.4", false}, {"", false}};
    for (const Case& c : cases) EXPECT_EQ(ParseAddress(c.text).has_value(), c.ok) << c.text;
    EXPECT_EQ(ParsePort("4412"), std::optional<std::uint16_t>(4412));
    EXPECT_EQ(ParsePort("65535"), std::optional<std::uint16_t>(65535));
    for (const char* bad : {"0", "65536", "70000", "-1", "44a", "", "04412"}) EXPECT_FALSE(ParsePort(bad)) << bad;
    // The dialog's check adds a lower bound, so 1023 gets the same text as a bad address. The
    // upper edge is exact: 65535 passes and 65536 does not.
    EXPECT_EQ(CheckDialog("10.0.0.1", 65535), "");
    EXPECT_EQ(CheckDialog("10.0.0.1", 65536), kWrongAddress);
    EXPECT_EQ(CheckDialog("10.0.0.1", 1023), kWrongAddress);
    EXPECT_EQ(CheckDialog("300.1.1.1", 4412), kWrongAddress);
}

TEST(ServerAddressTest, TheDialogOpensUnlessBothKeysAreUsable) {
    FirstAttempt a = FromConfiguration("10.0.0.5", "");
    EXPECT_TRUE(a.ask);
    EXPECT_EQ(a.preset.port, kDefaultPort);
    EXPECT_EQ(a.preset.address, "10.0.0.5");
    a = FromConfiguration("10.0.0.5", "5000");
    EXPECT_FALSE(a.ask);
    EXPECT_EQ(a.preset.port, 5000);
    // A good port does not make up for an unusable address; either key alone is enough to open the
    // dialog.
    EXPECT_TRUE(FromConfiguration("0.0.0.0", "4412").ask);
    a = FromConfiguration("10.0.0.5", "70000");  // cut to 16 bits it would be 4464
    EXPECT_TRUE(a.ask);
    EXPECT_EQ(a.preset.port, kDefaultPort);
}

// Only kind is set, so two notes of different kinds differ in their bytes and arrival order can be
// checked by comparing packets.
net::Bytes Note(std::uint16_t kind) {
    net::Notification n;
    n.kind = kind;
    return net::EncodeNotification(n);
}

TEST(ClientConnectionTest, NotificationsDuringAWaitComeAfterTheReplyInArrivalOrder) {
    ClientConnection c;
    ASSERT_EQ(c.Begin(net::req::Identify(), 0, 30000), "");
    // A second request from inside the wait is the Part's "Busy".
    EXPECT_EQ(c.Begin(net::req::Identify(), 0, 30000), "Ошибка Busy\nпри передаче команды N0");
    // The reply goes last in the stream, so both notifications arrive while the request is still
    // waiting and must be kept aside instead of being taken for its answer.
    net::Bytes stream = Note(0);
    const net::Bytes second = Note(7), reply = net::WordReply(0, 3);
    stream.insert(stream.end(), second.begin(), second.end());
    stream.insert(stream.end(), reply.begin(), reply.end());
    // Byte by byte, as a slow network hands it over.
    for (std::uint8_t b : stream) ASSERT_EQ(c.Received(&b, 1, 10), "");
    ASSERT_TRUE(c.HasReply());
    EXPECT_EQ(c.TakeReply(), reply);
    EXPECT_FALSE(c.Busy());
    const auto notes = c.TakeNotifications();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0], Note(0));
    EXPECT_EQ(notes[1], Note(7));
}

TEST(ClientConnectionTest, EveryTransportFailureHasItsText) {
    ClientConnection c;
    c.Begin(net::req::Identify(), 1000, 30000);
    // The deadline is the start plus the timeout, 1000 + 30000 = 31000: at 30999 one millisecond
    // is left, at 31000 none.
    EXPECT_EQ(c.MsLeft(1000 + 29999), 1u);
    EXPECT_EQ(c.MsLeft(1000 + 30000), 0u);
    EXPECT_EQ(c.TimedOut(), "OnRec SOCKET_ERROR \nТайм-аут связи");
    EXPECT_EQ(c.ReceiveFailed(ECONNRESET), "OnRec SOCKET_ERROR \nСвязь с сервером прервана");
    EXPECT_EQ(c.ReceiveFailed(ENETDOWN), "OnRec SOCKET_ERROR \nСеть недоступна");
    // EBADF has no wording of its own, so the text falls back to the bare error number.
    EXPECT_EQ(c.ReceiveFailed(EBADF), "OnRec SOCKET_ERROR N" + std::to_string(EBADF));
    EXPECT_EQ(c.Sent(-1, EPIPE), "Ошибка Send SOCKET_ERROR \nСвязь с сервером прервана\nпри передаче команды N0");
    EXPECT_EQ(c.PeerClosed(), "Сервер закрыт!");
    // Two bytes are less than the four-byte length field, so the same close now reports a broken
    // packet instead of a closed server.
    const std::uint8_t two[] = {10, 0};
    c.Received(two, 2, 0);
    EXPECT_EQ(c.PeerClosed(), "Длина пакета < 4");
    // ClosedText words the same errno differently from ReceiveFailed, as ECONNRESET shows, and
    // gives no text for 0.
    EXPECT_EQ(ClosedText(ECONNRESET), "Сервер закрылся");
    EXPECT_EQ(ClosedText(ECONNABORTED), "Нет связи с сервером");
    EXPECT_EQ(ClosedText(ENETDOWN), "Отказ сети");
    EXPECT_EQ(ClosedText(0), "");
}

TEST(ClientConnectionTest, ImpossibleLengthsAndUnaskedRepliesAreRefused) {
    // Two lengths are too small, one is a single byte over 64 MiB, and the last is the largest
    // 32-bit value, which would be -1 if read as signed.
    for (std::uint32_t len : {0u, 5u, (64u << 20) + 1, 0xFFFFFFFFu}) {
        ClientConnection c;
        c.Begin(net::req::Identify(), 0, 30000);
        // The length goes out low byte first: 64 MiB + 1 becomes 1, 0, 0, 4. Only six bytes are
        // ever supplied, so the refusal cannot depend on the claimed body arriving.
        const std::uint8_t b[] = {std::uint8_t(len), std::uint8_t(len >> 8), std::uint8_t(len >> 16),
                                  std::uint8_t(len >> 24), 0, 0};
        EXPECT_EQ(c.Received(b, sizeof b, 0), "Длина пакета отрицательная") << len;
    }
    // Without Begin a reply has nothing to answer and is an error, while a notification needs no
    // request and is queued.
    ClientConnection idle;
    const net::Bytes reply = net::StatusReply(0);
    EXPECT_EQ(idle.Received(reply.data(), reply.size(), 0), "Данные без запроса");
    const net::Bytes note = Note(11);
    EXPECT_EQ(idle.Received(note.data(), note.size(), 0), "");
    EXPECT_EQ(idle.TakeNotifications().size(), 1u);
}

}  // namespace
}  // namespace tarvix::dbclient

#include <deque>

#include "dbclient/ServerConnect.h"
#include "platform/FatalError.h"
#include "support/ScriptedPrompter.h"

namespace tarvix::dbclient {
namespace {

// Each preset is recorded before the answer is chosen, so presets also counts how often the dialog
// opened. An empty queue acts as a cancelled dialog.
struct ScriptedAddress final : AddressUi {
    std::deque<std::optional<ServerAddress>> answers;
    std::vector<ServerAddress> presets;
    std::optional<ServerAddress> Ask(const ServerAddress& preset) override {
        presets.push_back(preset);
        if (answers.empty()) return std::nullopt;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
};

// Once the results run out every attempt is refused, so a test cannot connect by accident.
struct ScriptedConnector final : Connector {
    std::deque<int> results;  // 0 = connects, else the error
    std::vector<ServerAddress> tried;
    bool Connect(const ServerAddress& a, int* err) override {
        tried.push_back(a);
        const int r = results.empty() ? ECONNREFUSED : results.front();
        if (!results.empty()) results.pop_front();
        *err = r;
        return r == 0;
    }
};

TEST(ServerConnectTest, TheConfiguredAddressIsTriedWithoutAQuestion) {
    ScriptedAddress ui;
    ScriptedConnector c;
    c.results = {0};
    tarvix::testing::ScriptedPrompter p;
    const ServerAddress a = ConnectToServer("10.0.0.5", "5000", ui, c, p, {});
    EXPECT_EQ(a.address, "10.0.0.5");
    EXPECT_EQ(a.port, 5000);
    EXPECT_TRUE(ui.presets.empty());
    EXPECT_TRUE(p.shown.empty());
}

TEST(ServerConnectTest, AMissingPortOpensTheDialogWith4412AndTheAnswerIsSaved) {
    ScriptedAddress ui;
    ui.answers = {ServerAddress{"10.0.0.9", 4413}};
    ScriptedConnector c;
    c.results = {0};
    tarvix::testing::ScriptedPrompter p;
    std::vector<ServerAddress> saved;
    ConnectToServer("10.0.0.5", "", ui, c, p, [&](const ServerAddress& a) { saved.push_back(a); });
    ASSERT_EQ(ui.presets.size(), 1u);
    EXPECT_EQ(ui.presets[0].port, 4412);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].address, "10.0.0.9");
    // The connection goes to the port from the answer, 4413, and not to the 4412 that was preset.
    EXPECT_EQ(c.tried.back().port, 4413);
}

TEST(ServerConnectTest, AFailedConnectWarnsAsksAndNoEndsWithTheWarningsText) {
    ScriptedAddress ui;
    ScriptedConnector c;
    c.results = {ECONNREFUSED};
    tarvix::testing::ScriptedPrompter p;
    p.answers = {false};
    try {
        ConnectToServer("10.0.0.5", "4412", ui, c, p, {});
        FAIL() << "no fatal error";
    } catch (const FatalError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Ошибка N" + std::to_string(ECONNREFUSED) + "\n соединения с сервером по адресу 10.0.0.5:4412");
    }
    ASSERT_GE(p.shown.size(), 2u);
    // The warning comes first, which puts the question about changing the address at index 1.
    EXPECT_EQ(p.shown[1].text, kChangeAddress);
    // Yes, a new address, and it connects; cancelling the dialog is the unknown address.
    ScriptedAddress ui2;
    ui2.answers = {ServerAddress{"10.0.0.6", 4412}};
    ScriptedConnector c2;
    // The first result refuses the configured address and the second lets the one from the dialog
    // connect.
    c2.results = {ECONNREFUSED, 0};
    tarvix::testing::ScriptedPrompter p2;
    p2.answers = {true};
    EXPECT_EQ(ConnectToServer("10.0.0.5", "4412", ui2, c2, p2, {}).address, "10.0.0.6");
    ScriptedAddress ui3;
    ScriptedConnector c3;
    tarvix::testing::ScriptedPrompter p3;
    try {
        // With both keys empty the dialog opens at once, and its empty queue cancels it, so the
        // fatal error comes before any connect is tried.
        ConnectToServer("", "", ui3, c3, p3, {});
        FAIL() << "no fatal error";
    } catch (const FatalError& e) {
        EXPECT_EQ(std::string(e.what()), kUnknownServer);
    }
    EXPECT_TRUE(c3.tried.empty());
}

}  // namespace
}  // namespace tarvix::dbclient
