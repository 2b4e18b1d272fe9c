// One call on the station changes the type everywhere: the selection, the link's tables and
// port, and every listener, whichever of them came first.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ecu/link/LinkTimer.h"
#include "ecu/tables/EcuTypes.h"
#include "ecu/tables/FindParam.h"
#include "platform/Clock.h"
#include "platform/FatalError.h"
#include "station/Station.h"
#include "support/ScriptedPrompter.h"
#include "support/TempDir.h"

namespace tarvix::station {
namespace {

using tarvix::testing::TempDir;
using tarvix::testing::WriteFileBytes;

// What a panel does with a type selection: reads the link's view of it at that moment.
struct Panel final : StationListener {
    // The station must outlive the panel, which calls back into it on every selection.
    explicit Panel(Station& s) : station(s) {}
    void EcuTypeSelected(int type) override {
        // Taken inside the callback, not after the call returns, so a station that told its
        // listeners before updating the link or the menu would leave the old values here.
        seen.push_back({type, station.Link().Type(), station.Link().ConfiguredPort(),
                        station.Menu() == &shell::CommandMenuFor(type)});
    }
    struct Seen {
        int type, linkType, linkPort;
        bool menuOfType;
        // Lets the tests compare whole vectors of sightings, which checks their number and order
        // too.
        bool operator==(const Seen&) const = default;
    };
    Station& station;
    std::vector<Seen> seen;
};

class StationTypes : public ::testing::Test {
protected:
    // Builds the station on demand, leaving a test free to write its configuration first. The
    // caller owns the result; as a local of the test it dies before the clock, prompter and timer
    // of the fixture.
    std::unique_ptr<Station> Make() {
        StationOptions o;
        o.clock = &clock;
        o.prompter = &prompter;
        o.programDir = tmp.Path();
        o.keepAliveTimer = &timer;
        return MakeStation(std::move(o));
    }
    TempDir tmp;
    VirtualClock clock{50000};
    tarvix::testing::ScriptedPrompter prompter;
    ecu::ManualLinkTimer timer;
};

// A valid stored type is announced once. The port from the file is already 3 at that first
// announcement, and selecting type 9 leaves it alone.
TEST_F(StationTypes, ListenerAddedBeforeStartUpSeesEveryTypeWithTheLinkAlreadyPointedAtIt) {
    WriteFileBytes(tmp.File("tarvix.cfg"), "ECUType 05 00 00 00\r\nCOMPORT 03 00 00 00\r\n");
    auto st = Make();
    Panel panel(*st);
    st->AddListener(&panel);
    st->LoadConfig();
    st->SelectEcuType(9);
    EXPECT_EQ(panel.seen, (std::vector<Panel::Seen>{{5, 5, 3, true}, {9, 9, 3, true}}));
    EXPECT_EQ(st->Link().PollPeriodMs(), ecu::EcuType(9).pollPeriodMs);
    // The panel is declared after the station and is destroyed before it, so it has to be removed
    // first.
    st->RemoveListener(&panel);
}

TEST_F(StationTypes, ListenerAddedAfterStartUpSeesTheNextChangeJustTheSame) {
    auto st = Make();
    st->LoadConfig();  // no file: type 3 on COM2
    EXPECT_EQ(st->Link().Type(), 3);
    Panel panel(*st);
    st->AddListener(&panel);
    // Replaces the default port 2 before the type change; the sighting of type 7 must then carry
    // port 4. Setting the port adds no sighting itself.
    st->SetPort(4);
    EXPECT_TRUE(st->ChangeEcuType(7));
    EXPECT_FALSE(st->ChangeEcuType(7));
    EXPECT_EQ(panel.seen, (std::vector<Panel::Seen>{{7, 7, 4, true}}));
    st->RemoveListener(&panel);
}

TEST_F(StationTypes, TypeChangeClosesTheOpenLinkAndAnUnknownTypeChangesNothing) {
    WriteFileBytes(tmp.File("tarvix.cfg"), "COM2 SIM\r\n");
    auto st = Make();
    st->SelectEcuType(0);
    st->SetPort(2);
    // Asserted, because the IsOpen checks below mean nothing unless the link really opened;
    // OpenPort returns 1 on success.
    ASSERT_EQ(st->Link().OpenPort(2, false), 1) << st->Link().LastError();
    Panel panel(*st);
    st->AddListener(&panel);
    // Tried while the link is open, to show that the type is checked before anything is closed or
    // announced.
    EXPECT_THROW(st->SelectEcuType(12), FatalError);
    EXPECT_TRUE(st->Link().IsOpen());
    EXPECT_TRUE(panel.seen.empty());
    // A valid change closes the link but keeps port 2 configured, as the sighting shows.
    EXPECT_TRUE(st->ChangeEcuType(1));
    EXPECT_FALSE(st->Link().IsOpen());
    EXPECT_EQ(panel.seen, (std::vector<Panel::Seen>{{1, 1, 2, true}}));
    st->RemoveListener(&panel);
}

}  // namespace
}  // namespace tarvix::station
