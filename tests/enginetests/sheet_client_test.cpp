// The printed sheet's client line from a real workshop base: the client's name, the car
// model and the plate, each left out when the record lacks it; nothing without a client.
#include <gtest/gtest.h>

#include "enginetests/SheetClient.h"
#include "workshop/Clients.h"
#include "workshop/workshop_fixture.h"

namespace tarvix::enginetests {
namespace {

using workshop::testing::W;
using workshop::testing::WorkshopEnv;

TEST(SheetClient, NamesTheClientAndTheCar) {
    WorkshopEnv env;
    env.Open();
    const std::uint32_t vaz = workshop::AddCarModel(env.Db(), "ВАЗ-2110");
    ASSERT_NE(vaz, 0u);
    struct Case {
        const char* name;
        std::uint32_t model;
        const char* plate;
        const char* line;
    };
    const Case cases[] = {
        {"Иванов И.И.", vaz, "А123ВС", "Иванов И.И., ВАЗ-2110 А123ВС"},
        {"Петров П.П.", 0, "В456ОР", "Петров П.П., В456ОР"},
        {"Сидоров С.С.", vaz, "", "Сидоров С.С., ВАЗ-2110"},
        {"Козлов К.К.", 0, "", "Козлов К.К."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        workshop::ClientData d;
        d.name = W(c.name);
        d.model = c.model;
        d.plate = W(c.plate);
        std::uint32_t rec = 0;
        ASSERT_TRUE(workshop::WriteClient(env.Db(), d, 0, &rec));
        EXPECT_EQ(ClientAndCar(env.Db(), rec), c.line);
    }
    EXPECT_EQ(ClientAndCar(env.Db(), 0), "");      // none chosen
    EXPECT_EQ(ClientAndCar(env.Db(), 9999), "");   // gone from the base
}

}  // namespace
}  // namespace tarvix::enginetests
