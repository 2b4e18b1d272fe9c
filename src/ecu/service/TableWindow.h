#pragma once
// The table window's core: one of the learned fuel coefficient tables as a 16 × 16 grid
// (types 0, 1, 6, 11) or the nine ADC channels (types 2, 7, 9, 10), refreshed every
// 800 ms, and the clearing of the learned tables.
//
// Cells: row r, column c; column 0 holds the row heading (the fuel grid) or the row text
// (ADC), the value columns follow. A refresh writes the cells only when a raw value
// changed since the last refresh — except the first refresh of a window, which writes
// every cell (so an all-zero reading still shows its values).
//
// Threads: the user-interface thread (the refresh holds the link lock per exchange).
// One refresh runs at a time in the whole process (Tick looks at the busy flag).
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ecu/service/ServiceTypes.h"

namespace tarvix {
class Prompter;
}

namespace tarvix::ecu {
class CEcuLink;
}

namespace tarvix::ecu::service {

inline constexpr int kFuelTemplate = 3056;
inline constexpr int kAdcTemplate = 3084;
inline constexpr int kTableRefreshMs = 800;
inline constexpr int kTableTimerId = 152;
inline constexpr int kGridSize = 16;
inline constexpr int kFirstColumnWidth = 75;
inline constexpr int kAdcNameWidth = 350;
inline constexpr int kAdcValueWidth = 100;

struct TableLayout {
    TableKind kind = TableKind::None;
    int templateId = 0;
    int tableNumber = 1;
    std::int32_t code = 0;   // parameter code of the table (fuel) or 2 (ADC)
    int row = -1;            // its row in the current parameter table
    double scale = 1, offset = 0;
    std::string caption;
    std::vector<std::string> columns;  // headings, column 0 first
    std::vector<std::string> rowHeadings;
    std::string note;        // fuel windows only
    bool resetButton = false;
    std::span<const AdcChannel> adc;
    std::array<std::uint8_t, 3> clearRequest{};
    bool IsAdc() const { return kind == TableKind::AdcLocal03 || kind == TableKind::AdcMemory; }
    int Rows() const { return IsAdc() ? kAdcRows : kGridSize; }
    int Columns() const { return IsAdc() ? 2 : kGridSize + 1; }
};

// The shape of table number 1..4 of the current type: caption, code, headings. Types with
// no table window raise the fatal error "!"; a code missing from the table raises
// FindParam's message.
TableLayout MakeTableLayout(const CEcuLink& link, int tableNumber, Prompter* prompter);

// OpenTableWindow's steps before the window: OpenPort on the configured port, the wait
// for low speed where the type asks for it, the one-channel note of type 1, the shape.
// 1 = show the window with shape, 0 = the command ends.
int PrepareTableWindow(CEcuLink& link, Prompter* prompter, int tableNumber,
                       const LowSpeedWait& waitLowSpeed, TableLayout& shape);

// Widths of the fuel grid's value columns: the client width minus the first column and a
// scroll bar, in equal integer parts.
int FuelValueColumnWidth(int clientWidth, int scrollBarWidth);

class TableModel {
public:
    TableModel(CEcuLink& link, TableLayout shape);

    const TableLayout& Shape() const { return shape_; }
    // RefreshTable: reads the 256 raw values; 1 on success, 0 when an exchange failed.
    int RefreshTable();
    // The window timer: starts a refresh unless one is running anywhere in the process.
    // 0 = the refresh failed (the window closes), 1 otherwise.
    int Tick();
    // "Сброс (Enter)": the learned-table clear; "Ошибка сброса" when it failed or was
    // refused. 1 = cleared.
    int ClearLearned(Prompter* prompter);

    const std::string& Cell(int row, int column) const;
    // Counts the refreshes that wrote cells (the window redraws only after one).
    int Writes() const { return writes_; }
    const std::array<std::uint16_t, 256>& Previous() const { return previous_; }
    static bool Busy();

private:
    int ReadRaw(std::array<std::uint16_t, 256>& raw);
    int ReadFuel(std::array<std::uint16_t, 256>& raw);
    int ReadAdc(std::array<std::uint16_t, 256>& raw);
    void WriteCells(const std::array<std::uint16_t, 256>& raw);

    CEcuLink& link_;
    TableLayout shape_;
    std::vector<std::string> cells_;
    std::array<std::uint16_t, 256> previous_{};
    bool written_ = false;
    int writes_ = 0;
};

}  // namespace tarvix::ecu::service
