/*
 * Shows a type's fuel table or ADC channels as text cells that are refreshed from the ECU.
 * PrepareTableWindow opens the port and builds the layout, which TableModel then owns and sizes
 * its cells from. On each timer tick the model reads raw numbers into a 256-entry array, compares
 * them with the previous set and formats them only when they differ. Fuel and ADC windows share
 * this path and part only in how they read and write.
 */
#include "ecu/service/TableWindow.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "ecu/link/EcuLink.h"
#include "ecu/tables/FindParam.h"
#include "platform/Cp1251.h"
#include "platform/FatalError.h"
#include "platform/Prompter.h"

namespace tarvix::ecu::service {
namespace {

// The process-wide busy flag: a refresh waiting for the ECU (the wait-for-link dialog runs
// a message loop) must not let a second timer tick start another.
std::atomic<bool> g_refreshBusy{false};

constexpr int kSpeedHeadings[kGridSize] = {600,  720,  840,  990,  1170, 1380, 1650, 1950,
                                           2310, 2730, 3210, 3840, 4530, 5370, 6360, 7500};

// Replaces the first "%s" by hand, so a percent sign in the name is not interpreted; a format
// without "%s" comes back unchanged.
std::string FormatWithName(const char* format, const std::string& name) {
    std::string out = format;
    const auto at = out.find("%s");
    if (at != std::string::npos) out.replace(at, 2, name);
    return out;
}

}  // namespace

TableLayout MakeTableLayout(const CEcuLink& link, int tableNumber, Prompter* prompter) {
    const ServiceTypeInfo& st = ServiceType(link.Type());
    // Checked before tableNumber - 1 is used as an array index; a link without type information
    // takes the same fatal path.
    if (st.table == TableKind::None || !link.TypeInfo() || tableNumber < 1 || tableNumber > 4)
        RaiseFatal(prompter, "!");
    TableLayout s;
    s.kind = st.table;
    s.tableNumber = tableNumber;
    s.code = st.tableCodes[static_cast<std::size_t>(tableNumber - 1)];
    const auto params = link.TypeInfo()->params;
    s.row = FindParam(params, s.code, 0, true, prompter);
    const ParamDesc& row = params[static_cast<std::size_t>(s.row)];
    s.scale = row.scale;
    s.offset = row.offset;
    s.clearRequest = st.clearRequest;
    // The ADC branch returns early, leaving the note empty and resetButton false, so only fuel
    // layouts ask for the clear button.
    if (s.IsAdc()) {
        s.templateId = kAdcTemplate;
        s.caption = kAdcCaption;
        s.columns = {"Наименование", "Замер"};
        s.adc = st.adc;
        for (const AdcChannel& c : st.adc) s.rowHeadings.emplace_back(c.text);
        return s;
    }
    s.templateId = kFuelTemplate;
    // The name is a fixed-size CP1251 field, so its full size is passed as the limit.
    s.caption = cp1251::ToUtf8(cp1251::FixedText(row.name, sizeof row.name));
    s.note = st.note;
    s.resetButton = true;
    s.columns.emplace_back("B\\F");
    for (int i = 0; i < kGridSize; ++i) {
        const bool speed = st.headings == GridHeadings::SpeedAndLoad;
        s.columns.push_back(std::to_string(speed ? kSpeedHeadings[i] : i));
        // With speed and load headings the rows run from 30 to 450 in steps of 28; otherwise both
        // axes are numbered 0 to 15.
        s.rowHeadings.push_back(std::to_string(speed ? 30 + 28 * i : i));
    }
    return s;
}

int PrepareTableWindow(CEcuLink& link, Prompter* prompter, int tableNumber,
                       const LowSpeedWait& waitLowSpeed, TableLayout& shape) {
    if (!link.OpenPort(link.ConfiguredPort(), false)) return 0;
    const ServiceTypeInfo& st = ServiceType(link.Type());
    if (st.lowSpeedWait && waitLowSpeed && !waitLowSpeed()) return 0;
    if (st.table == TableKind::None) RaiseFatal(prompter, "!");
    // The number is range-checked here because it indexes singleChannel before MakeTableLayout has
    // validated it.
    if (tableNumber >= 1 && tableNumber <= 4 &&
        st.singleChannel[static_cast<std::size_t>(tableNumber - 1)] && prompter)
        prompter->Message(FormatWithName(kSingleChannel, link.TypeName(link.Type())),
                          MsgIcon::Information);
    shape = MakeTableLayout(link, tableNumber, prompter);
    return 1;
}

int FuelValueColumnWidth(int clientWidth, int scrollBarWidth) {
    // A client width of 800 with a 17-pixel scroll bar gives 708 / 16 = 44, leaving 4 pixels over.
    // The clamp keeps a very narrow window from yielding a negative width.
    return std::max(0, (clientWidth - kFirstColumnWidth - scrollBarWidth) / kGridSize);
}

// cells_ is sized from shape_, not from the moved-from parameter, which works because shape_ is
// declared first. Cells lie row by row: 16 * 17 = 272 for fuel, 9 * 2 = 18 for ADC.
TableModel::TableModel(CEcuLink& link, TableLayout shape)
    : link_(link), shape_(std::move(shape)),
      cells_(static_cast<std::size_t>(shape_.Rows() * shape_.Columns())) {
    for (int r = 0; r < shape_.Rows() && r < static_cast<int>(shape_.rowHeadings.size()); ++r)
        cells_[static_cast<std::size_t>(r * shape_.Columns())] = shape_.rowHeadings[static_cast<std::size_t>(r)];
}

// Out-of-range positions share one static empty string, so the returned reference is never
// dangling. A reference to a real cell sees its text change at a later refresh.
const std::string& TableModel::Cell(int row, int column) const {
    static const std::string none;
    if (row < 0 || row >= shape_.Rows() || column < 0 || column >= shape_.Columns()) return none;
    return cells_[static_cast<std::size_t>(row * shape_.Columns() + column)];
}

bool TableModel::Busy() { return g_refreshBusy.load(); }

int TableModel::Tick() {
    // Testing and setting the flag in one step lets just one caller through. A skipped tick
    // returns 1, because 0 would close the window.
    if (g_refreshBusy.exchange(true)) return 1;
    int ok = 0;
    try {
        ok = RefreshTable();
    } catch (...) {
        // Without this an exception would leave the flag set, and each later tick in the process
        // would be skipped.
        g_refreshBusy.store(false);
        throw;
    }
    g_refreshBusy.store(false);
    return ok;
}

int TableModel::RefreshTable() {
    std::array<std::uint16_t, 256> raw{};
    // Values are read into a local array, so an exchange that fails halfway leaves the cells and
    // previous_ as they were.
    if (!ReadRaw(raw)) return 0;
    if (written_ && raw == previous_) return 1;
    previous_ = raw;
    WriteCells(raw);
    written_ = true;
    ++writes_;
    return 1;
}

int TableModel::ReadRaw(std::array<std::uint16_t, 256>& raw) {
    return shape_.IsAdc() ? ReadAdc(raw) : ReadFuel(raw);
}

int TableModel::ReadFuel(std::array<std::uint16_t, 256>& raw) {
    std::array<std::uint8_t, 256> bytes{};
    if (shape_.kind == TableKind::FuelBlock) {
        const std::uint8_t req[2] = {'a', static_cast<std::uint8_t>(shape_.code)};
        int n = 256;
        if (!link_.Request(req, 2, bytes.data(), n, true, true)) return 0;
    } else {
        for (int half = 0; half < 2; ++half) {
            // For code 'Q' the first pass asks for Q, R, S, T and fills bytes 0..127; the second
            // asks for U, V, W, X and fills 128..255.
            const auto g = static_cast<std::uint8_t>(shape_.code + 4 * half);
            const std::uint8_t req[5] = {'a', g, static_cast<std::uint8_t>(g + 1),
                                         static_cast<std::uint8_t>(g + 2),
                                         static_cast<std::uint8_t>(g + 3)};
            int n = 128;
            if (!link_.Request(req, 5, bytes.data() + 128 * half, n, true, true)) return 0;
        }
    }
    std::copy(bytes.begin(), bytes.end(), raw.begin());
    return 1;
}

// Gathers channels from up to three sources, each stored at its own row index. A Never row stays 0
// in raw and so cannot cause a rewrite.
int TableModel::ReadAdc(std::array<std::uint16_t, 256>& raw) {
    std::array<std::uint8_t, 16> local{};
    if (shape_.kind == TableKind::AdcLocal03) {
        const std::uint8_t req[2] = {0x21, 0x03};
        int n = 11;
        if (!link_.Request(req, 2, local.data(), n, true, true)) return 0;
    }
    for (std::size_t i = 0; i < shape_.adc.size(); ++i) {
        const AdcChannel& c = shape_.adc[i];
        // The mask keeps the index inside the 16-byte buffer.
        if (c.from == AdcFrom::Local03) raw[i] = local[static_cast<std::size_t>(c.at) & 15];
        if (c.from != AdcFrom::Memory) continue;
        const std::uint8_t req[5] = {0x23, 0x40, 0x00, static_cast<std::uint8_t>(c.at), 0x01};
        std::uint8_t b[4] = {};
        int n = 1;
        if (!link_.Request(req, 5, b, n, true, true)) return 0;
        raw[i] = b[0];
    }
    // The reply buffer is shared with the live window's acquisition thread: the read and
    // the copy of its bytes stay under one hold of the link lock.
    std::lock_guard<std::recursive_mutex> g(link_.LinkLock());
    double ignored = 0;
    // The decoded value is discarded; the call is made for the reply it leaves in the link's
    // buffer, from which the loop below picks its bytes.
    if (!link_.ReadParam(1, ignored, true)) return 0;
    const auto reply = link_.ReplyBuffer();
    for (std::size_t i = 0; i < shape_.adc.size(); ++i) {
        const AdcChannel& c = shape_.adc[i];
        const auto at = static_cast<std::size_t>(c.at);
        // An offset past the end of the reply leaves raw at 0, so the row then shows just its
        // offset, such as -40.000 for type 2's coolant.
        if (c.from == AdcFrom::ReplyByte && at < reply.size()) raw[i] = reply[at];
        // The low byte comes first: E8 03 is 1000, which the 0.1 air flow scale shows as 100.000.
        if (c.from == AdcFrom::ReplyWordLe && at + 1 < reply.size())
            raw[i] = static_cast<std::uint16_t>(reply[at] | reply[at + 1] << 8);
    }
    return 1;
}

void TableModel::WriteCells(const std::array<std::uint16_t, 256>& raw) {
    const int cols = shape_.Columns();
    if (shape_.IsAdc()) {
        for (std::size_t i = 0; i < shape_.adc.size(); ++i) {
            const AdcChannel& c = shape_.adc[i];
            if (c.from == AdcFrom::Never) continue;
            cells_[i * static_cast<std::size_t>(cols) + 1] = Fixed3(raw[i] * c.scale + c.offset);
        }
        return;
    }
    // Raw rows are 16 long but cell rows are 17, since column 0 holds the heading: raw[35] (row 2,
    // column 3) goes to cell 2 * 17 + 4 = 38.
    for (int r = 0; r < kGridSize; ++r)
        for (int c = 0; c < kGridSize; ++c)
            cells_[static_cast<std::size_t>(r * cols + c + 1)] =
                Fixed3(raw[static_cast<std::size_t>(16 * r + c)] * shape_.scale + shape_.offset);
}

int TableModel::ClearLearned(Prompter* prompter) {
    // Starts as a non-zero value, so a buffer left unwritten does not pass for the zero that means
    // cleared. The cells are not touched here; the next refresh brings in the new values.
    std::uint8_t ack[4] = {0xFF};
    int n = 1;
    const int ok = link_.Request(shape_.clearRequest.data(), shape_.clearRequest.size(), ack, n,
                                 true, true);
    if (ok && ack[0] == 0) return 1;
    if (prompter) prompter->Message(kClearFailed, MsgIcon::Information);
    return 0;
}

}  // namespace tarvix::ecu::service
