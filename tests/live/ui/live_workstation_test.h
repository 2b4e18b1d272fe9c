#pragma once
// A running workstation on the simulated ECU with the live windows registered, as the live,
// record and import window tests start it: the program keys written, the base created (the
// scripted "yes"), the panel up and the prompter's record cleared.
#include <gtest/gtest.h>

#include <memory>

#include "UiTestSupport.h"
#include "ecu/link/LinkTimer.h"
#include "live/ui/LiveWindow.h"
#include "platform/Clock.h"
#include "shell/ui/Workstation.h"
#include "station/Station.h"
#include "station_config.h"
#include "support/ScriptedPrompter.h"
#include "support/TempDir.h"

namespace tarvix::live::ui::testing {

class LiveWorkstationTest : public ::testing::Test {
protected:
    void SetUp() override {
        shell::ui::testing::App();
        WriteSimulatorConfig(dir_.File("tarvix.cfg"));
        station::StationOptions o;
        o.clock = &clock_;
        o.prompter = &prompter_;
        o.programDir = dir_.Path();
        o.keepAliveTimer = &timer_;
        st_ = station::MakeStation(std::move(o));
        prompter_.answers = {true};  // create the base
        ws_ = std::make_unique<shell::ui::Workstation>(*st_, prompter_);
        live_ = RegisterLiveWindows(*st_, *ws_, prompter_);
        ws_->Start();
        prompter_.shown.clear();
    }
    void TearDown() override {
        live_.reset();
        st_->Link().ClosePort();
        ws_->Finish();
    }

    tarvix::testing::TempDir dir_;
    RealClock clock_;
    tarvix::testing::ScriptedPrompter prompter_;
    ecu::ManualLinkTimer timer_;
    std::unique_ptr<station::Station> st_;
    std::unique_ptr<shell::ui::Workstation> ws_;
    std::unique_ptr<LiveWindows> live_;
};

}  // namespace tarvix::live::ui::testing
