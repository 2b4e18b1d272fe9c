/*
 * Moves settings between the configuration and the running program and switches the ECU type.
 * LoadConfig and ChangeEcuType both go through SelectEcuType, which keeps the station, the menu
 * and the setting on the same type. Parts that may be absent are reached through hooks, each
 * tested before its call.
 */
#include "shell/Startup.h"

#include <cstdint>

#include "shell/AppContext.h"

namespace tarvix::shell {

void SelectEcuType(AppContext& app, int index) {
    // Raises "Неизвестный тип %d" before anything changes.
    app.Ecu().Select(index, app.GetPrompter());
    app.SetMenu(&CommandMenuFor(index));
    app.GetSettings().ecuType = index;
    if (app.hooks.installCommandMenu) app.hooks.installCommandMenu(index);
}

bool ChangeEcuType(AppContext& app, int index) {
    // Selected() is asked first, so the very first choice counts as a change whatever Type()
    // holds.
    if (app.Ecu().Selected() && index == app.Ecu().Type()) return false;
    if (app.hooks.closeLink) app.hooks.closeLink();
    SelectEcuType(app, index);
    if (app.hooks.syncStandardSets) app.hooks.syncStandardSets();
    return true;
}

void LoadConfig(AppContext& app) {
    Settings& s = app.GetSettings();
    ConfigFile& cfg = app.Config();

    if (app.hooks.clearParamSet) app.hooks.clearParamSet();
    s = Settings{};
    s.screenTime = kScreenTimePerPollMs * app.Ecu().PollPeriodMs();

    cfg.ReadHexInt("CURGROUP", s.curGroup);
    cfg.ReadHexInt("CURSET", s.curSet);
    cfg.ReadHexInt("ECUType", s.ecuType);
    cfg.ReadHexInt("ScreenTime", s.screenTime);
    const bool portFound = cfg.ReadHexInt("COMPORT", s.port) != 0;
    cfg.ReadHexInt("NOTEBOOK", s.notebook);
    cfg.ReadHexInt("SHOWMINMAX", s.showMinMax);

    if (s.ecuType < 0 || s.ecuType >= ecu::kEcuTypeCount) {
        if (app.hooks.closeLink) app.hooks.closeLink();
        SelectEcuType(app, kDefaultEcuType);
        if (app.hooks.syncStandardSets) app.hooks.syncStandardSets();
    }
    // After the fallback above, SelectEcuType has already put type 3 into the setting, so this
    // call selects 3 again and cannot raise the unknown type error.
    SelectEcuType(app, s.ecuType);

    // The limit is computed again because the selected type may have another poll period. At 10 ms
    // it is 14400000 stamp units, or 14.4 seconds.
    const std::int32_t longest = kScreenTimePerPollMs * app.Ecu().PollPeriodMs();
    if (s.screenTime < kMinScreenTime) s.screenTime = kMinScreenTime;
    if (s.screenTime > longest) s.screenTime = longest;

    if ((s.port < 1 || s.port > 4 || !portFound) && app.hooks.choosePort) app.hooks.choosePort(app);
}

void SaveConfig(AppContext& app) {
    const Settings& s = app.GetSettings();
    if (s.port == 0) return;
    ConfigFile& cfg = app.Config();
    cfg.WriteHexInt("COMPORT", s.port);
    cfg.WriteHexInt("NOTEBOOK", s.notebook);
    cfg.WriteHexInt("SHOWMINMAX", s.showMinMax);
    // Unless both numbers are non-zero, neither is written and the pair stored earlier stays.
    if (s.curGroup != 0 && s.curSet != 0) {
        cfg.WriteHexInt("CURGROUP", s.curGroup);
        cfg.WriteHexInt("CURSET", s.curSet);
    }
    if (!(app.hooks.showsLoadedRecord && app.hooks.showsLoadedRecord()))
        cfg.WriteHexInt("ScreenTime", s.screenTime);
    cfg.WriteHexInt("ECUType", s.ecuType);
}

}  // namespace tarvix::shell
