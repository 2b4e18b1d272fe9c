/*
 * Turns the ECU's equipment bits into display rows by looking up a flag row for each set bit by
 * code and mask. ShowEquipment opens the port, runs the optional low-speed wait, then calls
 * ReadEquipment. Bits arrive either as one parameter per code or packed in a single KWP reply.
 */
#include "ecu/service/Equipment.h"

#include <array>

#include "ecu/link/EcuLink.h"
#include "platform/Cp1251.h"
#include "platform/Prompter.h"

namespace tarvix::ecu::service {
namespace {

void Add(CEcuLink& link, std::int32_t code, std::int32_t mask, std::vector<EquipmentRow>& rows) {
    const int row = link.FindRowOrRaise(code, mask);
    const ParamDesc& p = link.TypeInfo()->params[static_cast<std::size_t>(row)];
    rows.push_back({row, cp1251::ToUtf8(cp1251::FixedText(p.shortName, sizeof p.shortName)),
                    cp1251::ToUtf8(cp1251::FixedText(p.name, sizeof p.name))});
}

}  // namespace

int ReadEquipment(CEcuLink& link, std::vector<EquipmentRow>& rows) {
    rows.clear();
    const ServiceTypeInfo& st = ServiceType(link.Type());
    if (st.equipment == EquipmentKind::EscapedCodes) {
        // Rows found before a failed read stay in the vector, so callers must go by the return
        // value, not by whether rows is empty.
        for (std::int32_t code = 1; code <= 6; ++code) {
            double v = 0;
            if (!link.ReadParamByCode(code, v, 0, true)) return 0;
            const int flags = static_cast<int>(v) & 0xFF;
            for (int j = 0; j < 8; ++j)
                if (flags & (1 << j)) Add(link, code, 1 << j, rows);
        }
        return 1;
    }
    if (st.equipment == EquipmentKind::KwpWord) {
        std::array<std::uint8_t, kReplyBufferSize> buf{};
        const std::uint8_t req[2] = {0x21, 0x01};
        int n = st.equipmentReplyLength;
        if (!link.Request(req, 2, buf.data(), n, true, true)) return 0;
        // The low byte comes first and maps to code 1, the high byte to code 2: bit 10 gives code
        // 10 / 8 + 1 = 2 and mask 1 << 2 = 4.
        const int word = buf[1] | buf[2] << 8;
        for (int i = 0; i < 16; ++i)
            if (word & (1 << i)) Add(link, i / 8 + 1, 1 << (i % 8), rows);
    }
    return 1;
}

int ShowEquipment(CEcuLink& link, Prompter* prompter, const LowSpeedWait& waitLowSpeed,
                  std::vector<EquipmentRow>& rows) {
    if (!link.OpenPort(link.ConfiguredPort(), false)) return 0;
    if (ServiceType(link.Type()).lowSpeedWait && waitLowSpeed && !waitLowSpeed()) return 0;
    int ok = 0;
    {
        // The inner scope ends the wait cursor before a failed reading closes the link.
        WaitCursor busy(prompter);
        ok = ReadEquipment(link, rows);
    }
    if (!ok) link.ClosePort();
    return ok;
}

}  // namespace tarvix::ecu::service
