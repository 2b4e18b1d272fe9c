/*
 * Pins down the wire format by comparing built packets with exact hex and lengths, and by feeding
 * the reader broken input. A packet opens with a little-endian 32-bit length that counts itself,
 * then a 16-bit code; notifications and requests build on that head. A change that moves a byte
 * here breaks the agreement with the other end of the connection.
 */
#include <gtest/gtest.h>

#include "net/Packet.h"
#include "net/Protocol.h"

namespace tarvix::net {
namespace {

TEST(PacketReader, ReadsPastTheEndFailAndYieldZero) {
    const Bytes b = {1, 2, 3};
    PacketReader r(b);
    // Bytes 01 02 read low byte first give 0x0201; the one byte left is too short for the U32 that
    // follows.
    EXPECT_EQ(r.U16(), 0x0201);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_TRUE(r.Failed());
    EXPECT_EQ(r.U8(), 0) << "a failed reader stays failed";
}

TEST(PacketReader, TextWithoutItsNulOrTooLongFails) {
    const Bytes noNul = {'a', 'b'};
    PacketReader a(noNul);
    a.Text();
    EXPECT_TRUE(a.Failed());
    const Bytes longText = {'a', 'b', 'c', 0};
    PacketReader b(longText);
    // The limit counts characters without the NUL: "abc" fails with 2 and passes with 3.
    b.Text(2);
    EXPECT_TRUE(b.Failed());
    PacketReader c(longText);
    EXPECT_EQ(c.Text(3), "abc");
    EXPECT_TRUE(c.AtEnd());
}

TEST(PacketWriter, TextStopsAtAnEmbeddedNul) {
    // The explicit length 5 keeps the NUL inside the string. The packet is 4 + 2 + 2 letters + 1
    // NUL = 9 bytes.
    const Bytes b = PacketWriter(0).Text(std::string("ab\0cd", 5)).Finish();
    EXPECT_EQ(ToHex(b), "0900000000006162" "00");
}

TEST(Notification, ServerStateKindsCarryTheReceiversNumber) {
    for (std::uint16_t kind : {10, 11, 12}) {
        Notification n;
        n.kind = kind;
        n.session = 3;
        const Bytes b = EncodeNotification(n);
        EXPECT_EQ(ToHex(b), "140000000100" + ToHex(Bytes{static_cast<std::uint8_t>(kind), 0}) + "03000000" "00000000" "00000000");
        Notification back;
        ASSERT_TRUE(DecodeNotification(b, back));
        EXPECT_EQ(back.kind, kind);
    }
}

TEST(Notification, MoveWithBothRowsOutsideTheWindowIs36Bytes) {
    Notification n;
    n.kind = 9;
    n.row = -1;
    AppendMoveHead(n.payload, MoveHead{40, 5, 2, 6});
    const Bytes b = EncodeNotification(n);
    // 20 bytes as for an empty payload, plus four 32-bit numbers of the move head.
    EXPECT_EQ(b.size(), 36u);
    EXPECT_EQ(ToHex(b), "240000000100090000000000" "00000000" "ffffffff" "28000000050000000200000006000000");
}

TEST(Notification, DecodeRefusesAWrongLength) {
    Bytes b = EncodeNotification(Notification{});
    // The length field now says 21 while the buffer still holds 20 bytes.
    b[0] = 21;
    Notification n;
    EXPECT_FALSE(DecodeNotification(b, n));
}

TEST(Hex, RoundTripAndBadDigits) {
    Bytes b;
    ASSERT_TRUE(FromHex("0a 0B ff", b));
    EXPECT_EQ(ToHex(b), "0a0bff");
    EXPECT_FALSE(FromHex("0a0", b));
    EXPECT_FALSE(FromHex("0g", b));
}

TEST(Commands, LibraryCallIsNotOfferedAndNumbersBeyondAreNotCommands) {
    EXPECT_FALSE(CommandOffered(29));
    EXPECT_FALSE(CommandOffered(31));
    EXPECT_TRUE(CommandOffered(30));
    EXPECT_EQ(CommandName(31), "");
}

TEST(Requests, FixedLengthsOfTheShortRequests) {
    struct Case {
        Bytes b;
        std::size_t size;
    } cases[] = {{req::Identify(), 6},      {req::CloseBuffer(1, true), 11}, {req::ReadRows(1, 2, 3), 19},
                 {req::DeleteRow(1, 2), 14}, {req::ReadForEdit(1, 2, 1), 15}, {req::Transaction(true), 7},
                 {req::DeleteAll(3), 10},   {req::LockRecord(3, -1), 14},    {req::DeleteBase(), 6}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.b.size(), c.size);
        EXPECT_EQ(PacketLength(c.b), c.size);
    }
}

}  // namespace
}  // namespace tarvix::net
