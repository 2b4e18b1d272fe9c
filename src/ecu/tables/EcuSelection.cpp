/*
 * Holds which ECU type is in force and hands its tables to callers. Select checks the index and
 * passes a built-in description to Install, which also resets the poll period and the control
 * image. The lookups at the end work on the installed type's rows, so they need a selection first.
 */
#include "ecu/tables/EcuSelection.h"

#include <cassert>
#include <cstdio>

#include "platform/FatalError.h"

namespace tarvix::ecu {

void EcuSelection::Select(int index, Prompter* prompter) {
    if (index < 0 || index >= kEcuTypeCount) RaiseFatal(prompter, UnknownTypeText(index));
    Install(&EcuType(index));
}

void EcuSelection::Install(const EcuTypeInfo* info) {
    // The pointer is kept, not a copy, so the description must outlive the selection.
    info_ = info;
    pollPeriodMs_.store(info ? info->pollPeriodMs : kInitialPollPeriodMs);
    if (info) controlImage_.assign(static_cast<std::size_t>(info->controlImageSize) + 1, 0);
    else controlImage_.clear();
}

const EcuTypeInfo& EcuSelection::Info() const {
    assert(info_ && "no ECU type selected");
    // Reached in builds where assert is compiled out.
    if (!info_) RaiseFatal(nullptr, "Тип блока не выбран");
    return *info_;
}

std::uint8_t& EcuSelection::ControlByte(std::int32_t index) {
    if (controlImage_.empty()) RaiseFatal(nullptr, "Тип блока не выбран");
    if (index == kSpareByte) return controlImage_.back();
    // The last byte is the spare one: an image of 8 bytes has 9 here, and index 8 is refused.
    if (index < 0 || static_cast<std::size_t>(index) + 1 >= controlImage_.size()) {
        char text[64];
        std::snprintf(text, sizeof text, "Байт управления %d", index);
        RaiseFatal(nullptr, text);
    }
    return controlImage_[static_cast<std::size_t>(index)];
}

int EcuSelection::FindParam(std::int32_t code, std::int32_t mask, bool raise,
                            Prompter* prompter) const {
    return ecu::FindParam(Params(), code, mask, raise, prompter);
}

std::string EcuSelection::ParamName(std::int32_t code, std::int32_t mask,
                                    Prompter* prompter) const {
    return ecu::ParamName(Params(), code, mask, prompter);
}

std::string EcuSelection::ParamNameOrPlaceholder(std::int32_t code, std::int32_t mask) const {
    return ecu::ParamNameOrPlaceholder(Params(), code, mask);
}

}  // namespace tarvix::ecu
