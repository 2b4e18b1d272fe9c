#include <gtest/gtest.h>

#include <cerrno>

#include "dbclient/ClientConnection.h"
#include "dbclient/ServerAddress.h"
#include "net/Protocol.h"

namespace tarvix::dbclient {
namespace {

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
    EXPECT_TRUE(FromConfiguration("0.0.0.0", "4412").ask);
    a = FromConfiguration("10.0.0.5", "70000");  // cut to 16 bits it would be 4464
    EXPECT_TRUE(a.ask);
    EXPECT_EQ(a.preset.port, kDefaultPort);
}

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
    EXPECT_EQ(c.MsLeft(1000 + 29999), 1u);
    EXPECT_EQ(c.MsLeft(1000 + 30000), 0u);
    EXPECT_EQ(c.TimedOut(), "OnRec SOCKET_ERROR \nТайм-аут связи");
    EXPECT_EQ(c.ReceiveFailed(ECONNRESET), "OnRec SOCKET_ERROR \nСвязь с сервером прервана");
    EXPECT_EQ(c.ReceiveFailed(ENETDOWN), "OnRec SOCKET_ERROR \nСеть недоступна");
    EXPECT_EQ(c.ReceiveFailed(EBADF), "OnRec SOCKET_ERROR N" + std::to_string(EBADF));
    EXPECT_EQ(c.Sent(-1, EPIPE), "Ошибка Send SOCKET_ERROR \nСвязь с сервером прервана\nпри передаче команды N0");
    EXPECT_EQ(c.PeerClosed(), "Сервер закрыт!");
    const std::uint8_t two[] = {10, 0};
    c.Received(two, 2, 0);
    EXPECT_EQ(c.PeerClosed(), "Длина пакета < 4");
    EXPECT_EQ(ClosedText(ECONNRESET), "Сервер закрылся");
    EXPECT_EQ(ClosedText(ECONNABORTED), "Нет связи с сервером");
    EXPECT_EQ(ClosedText(ENETDOWN), "Отказ сети");
    EXPECT_EQ(ClosedText(0), "");
}

TEST(ClientConnectionTest, ImpossibleLengthsAndUnaskedRepliesAreRefused) {
    for (std::uint32_t len : {0u, 5u, (64u << 20) + 1, 0xFFFFFFFFu}) {
        ClientConnection c;
        c.Begin(net::req::Identify(), 0, 30000);
        const std::uint8_t b[] = {std::uint8_t(len), std::uint8_t(len >> 8), std::uint8_t(len >> 16),
                                  std::uint8_t(len >> 24), 0, 0};
        EXPECT_EQ(c.Received(b, sizeof b, 0), "Длина пакета отрицательная") << len;
    }
    ClientConnection idle;
    const net::Bytes reply = net::StatusReply(0);
    EXPECT_EQ(idle.Received(reply.data(), reply.size(), 0), "Данные без запроса");
    const net::Bytes note = Note(11);
    EXPECT_EQ(idle.Received(note.data(), note.size(), 0), "");
    EXPECT_EQ(idle.TakeNotifications().size(), 1u);
}

}  // namespace
}  // namespace tarvix::dbclient
