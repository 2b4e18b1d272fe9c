// The six tests against the simulated car and its mechanic, in virtual time: every label
// and format of the sheets, and each healthy car against its faulty one.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <regex>

#include "TestRig.h"

namespace tarvix::enginetests {
namespace {

using testing::Number;
using testing::TestRig;
using testing::Text;

// Runs the engine tests end to end against simulated cars and judges the sheet and end state each
// run returns. The first test pairs the listed vehicle types with the kinds offered for them and
// checks title, text format and value range on a car without faults. The second puts a healthy and
// a faulty rig through the same test with the same overrides, then hands both outcomes to a check
// written for that fault. Each pair or fault gets fresh rigs, so no simulator state carries over.
// Simulator commands and host settings go in before Run, which plays the whole test and returns
// its outcome.
struct Case {
    TestKind kind;
    int type;
};

// Every test on every type that offers it gives its sheet with every label in its format.
TEST(SixTests, EveryOfferedTestGivesItsSheet) {
    // Built by a lambda called on the spot so the finished table can be const.
    const std::vector<Case> cases = [] {
        std::vector<Case> c;
        // Kinds count from 1 up to and including kTestKinds; a pair that TestOffered turns down is
        // left out, so the table holds no case that could not give a sheet.
        for (int type : {0, 1, 11, 2, 4, 5, 7, 8, 10})
            for (int k = 1; k <= kTestKinds; ++k)
                if (TestOffered(static_cast<TestKind>(k), type)) c.push_back({static_cast<TestKind>(k), type});
        return c;
    }();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(KindName(c.kind)) + " on type " + std::to_string(c.type));
        TestRig rig(c.type);
        // The warm-up sheet starts at 20 degrees, so the engine has to begin colder, at 15, for
        // the measurement to see it pass that mark.
        if (c.kind == TestKind::WarmUp) rig.Sim("cold 15;warmup 4");
        const TestOutcome out = rig.Run(c.kind);
        // A failed ASSERT leaves the whole test, so the remaining pairs do not run. The first link
        // error, if there is one, is printed as the likely cause.
        ASSERT_EQ(out.end, TestEnd::Finished) << (rig.host->linkErrors.empty() ? "" : rig.host->linkErrors[0]);
        ASSERT_TRUE(out.sheet);
        EXPECT_TRUE(rig.host->offThread.empty());
        const ResultSheet& s = *out.sheet;
        // regex_match needs the whole text to fit, so a missing unit, a further decimal or
        // trailing text fails: "1.57 сек" does not pass ms3, "1.573 сек" does.
        const std::regex rpm(R"(\d+ об/мин)"), volts(R"(\d+\.\d В)"), ms3(R"(\d+\.\d{3} сек)");
        switch (c.kind) {
        case TestKind::Cranking:
            EXPECT_EQ(s.title, "Прокрутка двигателя стартером");
            EXPECT_EQ(Text(s, "Время прокрутки"), "4 сек");
            EXPECT_TRUE(std::regex_match(Text(s, "Средняя частота вращения коленвала"), rpm));
            EXPECT_NEAR(Number(s, "Средняя частота вращения коленвала"), 200, 40);
            EXPECT_TRUE(std::regex_match(Text(s, "Среднее напряжение бортсети"), volts));
            EXPECT_NEAR(Number(s, "Среднее напряжение бортсети"), 10.0, 0.4);
            EXPECT_GE(Number(s, "Минимальное напряжение бортсети"), 8.3);
            EXPECT_LE(Number(s, "Минимальное напряжение бортсети"), 10.1);
            break;
        case TestKind::Start:
            EXPECT_EQ(s.title, "Запуск двигателя");
            EXPECT_TRUE(std::regex_match(Text(s, "Время пуска двигателя"), std::regex(R"(\d+\.\d сек)")));
            // Wide band, 0.65 to 1.35 s, since it holds for all the types; the hard start case
            // below narrows it to 0.15 s on type 0.
            EXPECT_NEAR(Number(s, "Время пуска двигателя"), 1.0, 0.35);
            EXPECT_GT(Number(s, "Средняя частота вращения коленвала"), 100);
            EXPECT_TRUE(std::regex_match(Text(s, "Минимальное напряжение бортсети"), volts));
            break;
        case TestKind::Acceleration:
        case TestKind::IdleAcceleration:
            EXPECT_EQ(s.title, c.kind == TestKind::Acceleration ? "Разгон" : "Разгон холостого хода");
            EXPECT_EQ(Text(s, "Начальная частота вращения КВ"),
                      c.kind == TestKind::Acceleration ? "2000 об/мин" : "1000 об/мин");
            EXPECT_TRUE(std::regex_match(Text(s, "Время разгона"), ms3));
            // Loose limits shared by both accelerations; only the one from 2000 rpm has its time
            // worked out exactly below.
            EXPECT_GT(Number(s, "Время разгона"), 0.3);
            EXPECT_LT(Number(s, "Время разгона"), 4.0);
            // The engine rises 1500 rpm/s with the pedal down: 1980 to 4340 rpm (the 40 rpm
            // steps of the decoded speed) take 1.573 s. From the stream's last frame below
            // to its first at or above, the time spans that plus up to two 10 ms periods;
            // a measurement that began after the crossing reads less.
            if (c.kind == TestKind::Acceleration) {
                // 2360 / 1500 is 1.573 s, so 1.572 to 1.594 s passes. The 0.001 absorbs rounding
                // to three decimals, and the 0.021 is two 10 ms periods plus that same rounding.
                EXPECT_GE(Number(s, "Время разгона"), 2360.0 / 1500.0 - 0.001);
                EXPECT_LE(Number(s, "Время разгона"), 2360.0 / 1500.0 + 0.021);
            }
            break;
        case TestKind::MechanicalLosses:
            EXPECT_EQ(s.title, "Торможение");
            EXPECT_EQ(Text(s, "Начальная скорость"), "4360 об/мин");
            EXPECT_EQ(Text(s, "Конечная скорость"), "1000 об/мин");
            EXPECT_TRUE(std::regex_match(Text(s, "Время торможения"), ms3));
            // 1200 rpm/s on release: from above 4360 (4400 decoded, from 4380 rpm) to 1000
            // (under 1020 rpm): 2.8 s, plus up to two stream periods as above.
            EXPECT_GE(Number(s, "Время торможения"), 3360.0 / 1200.0 - 0.001);
            // 3360 / 1200 is 2.8 s, so the accepted range is 2.799 to 2.821 s.
            EXPECT_LE(Number(s, "Время торможения"), 3360.0 / 1200.0 + 0.021);
            EXPECT_TRUE(std::regex_match(Text(s, "Средняя длительность впрыска"), std::regex(R"(\d+\.\d{3} мсек)")));
            EXPECT_TRUE(std::regex_match(Text(s, "Средний расход воздуха"), std::regex(R"(\d+ кг/час)")));
            break;
        case TestKind::WarmUp:
            EXPECT_EQ(s.title, "Разогрев");
            EXPECT_EQ(Text(s, "Начальная температура"), "20 град.C");
            EXPECT_EQ(Text(s, "Конечная температура"), "60 град.C");
            // From 20 to 60 is 40 degrees; "warmup 4" speeds the 0.5 degrees a second up to 2,
            // which gives 20 s, and 17 to 23 s passes.
            EXPECT_NEAR(Number(s, "Время разогрева"), 40.0 / (0.5 * 4), 3);
            EXPECT_GT(Number(s, "Средняя частота вращения коленвала"), 800);
            break;
        }
    }
}


// Each fault of the car shows in the sheet of the test meant to find it.
struct FaultCase {
    const char* name;
    TestKind kind;
    const char* sim;                       // the faulty car
    std::map<int, double> settings;        // for both runs
    // Gets the faulty rig after its run, for faults that show in warnings, link state or engine
    // rather than in a sheet. An ASSERT inside returns from the check alone, so the next fault is
    // still tried.
    std::function<void(const TestOutcome& healthy, const TestOutcome& faulty, TestRig& rig)> check;
};

TEST(SixTests, HealthyAgainstFaultyCar) {
    const std::vector<FaultCase> cases = {
        {"weak battery", TestKind::Cranking, "battery weak", {},
         [](const TestOutcome& h, const TestOutcome& f, TestRig&) {
             ASSERT_TRUE(h.sheet && f.sheet);
             EXPECT_LT(Number(*f.sheet, "Минимальное напряжение бортсети"), 9.0);
             EXPECT_GE(Number(*h.sheet, "Минимальное напряжение бортсети"), 8.3);
             // The minimum cannot tell the cars apart by itself: a healthy one may drop to 8.3 V
             // while the weak one need only be under 9.0. The averages must therefore differ by
             // more than 1 V.
             EXPECT_LT(Number(*f.sheet, "Среднее напряжение бортсети"),
                       Number(*h.sheet, "Среднее напряжение бортсети") - 1.0);
             EXPECT_LT(Number(*f.sheet, "Средняя частота вращения коленвала"),
                       Number(*h.sheet, "Средняя частота вращения коленвала") - 30);
         }},
        {"hard start", TestKind::Start, "hard-start 3", {},
         [](const TestOutcome& h, const TestOutcome& f, TestRig&) {
             ASSERT_TRUE(h.sheet && f.sheet);
             EXPECT_NEAR(Number(*h.sheet, "Время пуска двигателя"), 1.0, 0.15);
             EXPECT_NEAR(Number(*f.sheet, "Время пуска двигателя"), 3.0, 0.15);
         }},
        {"weak cylinder", TestKind::Acceleration, "power 0.6", {},
         [](const TestOutcome& h, const TestOutcome& f, TestRig&) {
             ASSERT_TRUE(h.sheet && f.sheet);
             // Cutting power to 0.6 would stretch the time by about 1 / 0.6 = 1.67 if the rise
             // scales with it; 1.4 leaves a margin. Against 1.573 s healthy, the faulty car must
             // take at least 2.2 s.
             EXPECT_GE(Number(*f.sheet, "Время разгона"), 1.4 * Number(*h.sheet, "Время разгона"));
         }},
        {"friction", TestKind::MechanicalLosses, "losses 1.5", {},
         [](const TestOutcome& h, const TestOutcome& f, TestRig&) {
             ASSERT_TRUE(h.sheet && f.sheet);
             // Losses of 1.5 would shorten the run-down to about 0.67 of the healthy time, so 0.8
             // leaves room: 2.8 s must fall below 2.24 s.
             EXPECT_LT(Number(*f.sheet, "Время торможения"), 0.8 * Number(*h.sheet, "Время торможения"));
         }},
        {"open thermostat", TestKind::WarmUp, "thermostat open", {{4, 75}},
         [](const TestOutcome& h, const TestOutcome& f, TestRig& rig) {
             ASSERT_TRUE(h.sheet);
             EXPECT_EQ(h.end, TestEnd::Finished);
             EXPECT_EQ(f.end, TestEnd::Stopped);  // ended by the stop only
             EXPECT_FALSE(f.sheet);
             // With no sheet to read, the engine model itself shows why the run never finished:
             // the coolant settles near 70, short of the 75 set for this case.
             EXPECT_NEAR(rig.Ecu().Engine().coolantC, 70, 0.5);
         }},
        {"slow coolant sensor", TestKind::WarmUp, "coolant-lag 20", {},
         [](const TestOutcome& h, const TestOutcome& f, TestRig&) {
             ASSERT_TRUE(h.sheet && f.sheet);
             EXPECT_GT(Number(*f.sheet, "Время разогрева"), Number(*h.sheet, "Время разогрева"));
         }},
        {"high idle", TestKind::IdleAcceleration, "idle-high 1300", {},
         [](const TestOutcome& h, const TestOutcome& f, TestRig& rig) {
             ASSERT_TRUE(h.sheet);
             EXPECT_FALSE(f.sheet);
             // Guards the warnings[0] below, and catches a warning shown twice.
             ASSERT_EQ(rig.host->warnings.size(), 1u);
             std::smatch m;
             // A reference, not a temporary: the smatch keeps iterators into this string, and m[1]
             // is read after the match.
             const std::string& w = rig.host->warnings[0];
             ASSERT_TRUE(std::regex_match(w, m, std::regex("Текущая частота (\\d+) больше минимальной 1000\n      Тест отменяется.")))
                 << w;
             // The idle speed lies above the 1000 rpm start, so the test cancels itself. The
             // quoted speed may be off by 40 rpm, one step of the decoded speed.
             EXPECT_NEAR(std::stod(m[1]), 1300, 40);
         }},
        {"slow idle valve", TestKind::IdleAcceleration, "idle-valve slow", {},
         [](const TestOutcome& h, const TestOutcome& f, TestRig&) {
             ASSERT_TRUE(h.sheet && f.sheet);
             EXPECT_GT(Number(*f.sheet, "Время разгона"), 2 * Number(*h.sheet, "Время разгона"));
         }},
        {"stuck idle valve", TestKind::IdleAcceleration, "idle-valve stuck", {},
         [](const TestOutcome& h, const TestOutcome& f, TestRig&) {
             ASSERT_TRUE(h.sheet);
             EXPECT_EQ(f.end, TestEnd::Stopped);
         }},
        {"refused writes", TestKind::IdleAcceleration, "write-refused", {},
         [](const TestOutcome& h, const TestOutcome& f, TestRig& rig) {
             ASSERT_TRUE(h.sheet);
             EXPECT_EQ(f.end, TestEnd::Stopped);
             EXPECT_TRUE(rig.host->linkErrors.empty());  // the ECU answered; nothing failed
         }},
        {"stream goes silent", TestKind::Acceleration, "stream-stop 20", {},
         [](const TestOutcome& h, const TestOutcome& f, TestRig& rig) {
             ASSERT_TRUE(h.sheet);
             EXPECT_EQ(f.end, TestEnd::Link);
             EXPECT_EQ(rig.host->linkErrors.size(), 1u);  // shown once
             EXPECT_FALSE(rig.link->IsOpen());           // code 3 closes the link
         }},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = [&](TestRig& rig, const char* sim) {
            // Both cars get the same cold start, and the fault is applied on top of it, so the
            // fault is the only difference between the runs.
            if (c.kind == TestKind::WarmUp) rig.Sim("cold 15;warmup 4");
            if (*sim) rig.Sim(sim);
            rig.host->overrides = c.settings;
            // Ends runs that cannot finish, such as the open thermostat or the stuck valve. 200 s
            // is far beyond a healthy run: 20 to 75 degrees at 2 a second takes about 28 s.
            rig.host->stopAfterMs = 200'000;
            return rig.Run(c.kind);
        };
        // Two separate rigs of type 0, so the fault cannot leak into the healthy run.
        TestRig healthy(0), faulty(0);
        const TestOutcome h = run(healthy, "");
        const TestOutcome f = run(faulty, c.sim);
        EXPECT_TRUE(faulty.host->offThread.empty());
        c.check(h, f, faulty);
    }
}

}  // namespace
}  // namespace tarvix::enginetests
