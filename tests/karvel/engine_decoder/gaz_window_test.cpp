// The engine window against the simulated adapter for the types 29 to 33:
// their parameters, the ADC codes of all nineteen types, the misfire and knock
// grids of the "Доп. параметры" tab (10, 14, 30 to 33), the security access
// of the types 31 and 32 with and without the constants of INI/security.cfg,
// and grids that show no text of the type configured before.
#include <QLabel>
#include <fstream>
#include <vector>

#include "engine_sim_window.h"
#include "platform/ui/widgets.h"

using namespace karvel;
using namespace enginewin;

namespace {

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new WindowsEnvironment("karvel_gaz_"));

// Test constants of the access procedure, unknown to any real controller. The
// random byte is always below the limit, so a key equal to the seed is wrong.
const char* const kSecurity =
    "# test constants\n"
    "limit = 256\n"
    "addend = 9\n"
    "mask = 0x5A3C96E1\n"
    "params = 0x11 0x22 0x33 0x44 0x55 0x66 0x77 0x88\n";

fs::path ProgramSetting() { return gFolder / "INI" / "security.cfg"; }

// The simulated controller checks keys with the test constants; the program
// has them in INI/security.cfg when `known`.
void SetUpSecurity(kline::KLineSim& sim, bool known) {
    const fs::path simSetting = gFolder / "sim_security.cfg";
    std::ofstream(simSetting) << kSecurity;
    sim.SetSecuritySetting(simSetting.string());
    fs::remove(ProgramSetting());
    if (known) std::ofstream(ProgramSetting()) << kSecurity;
}

using Cells = std::vector<std::pair<int, const char*>>;

bool CellsShow(plat::StringGrid* grid, const Cells& cells) {
    for (const auto& [row, text] : cells)
        if (Text(grid->Cell(1, row)) != text) return false;
    return true;
}

void ExpectCells(plat::StringGrid* grid, const Cells& cells) {
    for (const auto& [row, text] : cells) EXPECT_EQ(Text(grid->Cell(1, row)), text) << "row " << row;
}

// Every value cell of a grid shows a converted value (not "---" or empty).
void ExpectAllConverted(plat::StringGrid* grid, int rows) {
    ASSERT_EQ(grid->RowCount(), rows);
    for (int r = 0; r < rows; ++r) {
        const std::string t = Text(grid->Cell(1, r));
        EXPECT_TRUE(!t.empty() && t != "---") << "row " << r << ": " << t;
    }
}

int CountRequests(const kline::KLineSim& sim, std::vector<uint8_t> head) {
    int n = 0;
    for (const auto& a : sim.Received()) {
        if (a.kind != kline::Arrival::Kind::Frame || a.bytes.size() < 3 + head.size()) continue;
        if (std::equal(head.begin(), head.end(), a.bytes.begin() + 3)) ++n;
    }
    return n;
}

void StartDiagnosis() {
    QTest::mouseClick(ECU->SpeedButton1, Qt::LeftButton);
    ASSERT_TRUE(ECU->DiagnosisRunning());
}

// ---- parameters, ADC codes, misfire and knock ------------------------------------------

struct Case {
    int type;
    const char* script;
    int preset;          // of the list tab
    Cells list, adc, misfire, knock;
};

class ExtraTypeWindow : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        adapter_.Start(GetParam().script);
        SetUpSecurity(*adapter_.sim, true);
    }
    void TearDown() override {
        adapter_.Stop();
        fs::remove(ProgramSetting());
    }
    SimAdapter adapter_;
};

TEST_P(ExtraTypeWindow, ParametersAdcCodesMisfireAndKnock) {
    const Case& c = GetParam();
    const EngineGroupConfig* g = EngineGroupFor(c.type);
    ASSERT_NE(g, nullptr);
    OpenEngineWindow(c.type);
    ClickTab(kTabList);
    ChoosePreset(ECU->ComboBox4, c.preset);
    StartDiagnosis();

    ASSERT_TRUE(QTest::qWaitFor([&] { return CellsShow(ECU->StringGrid1, c.list); }, 8000));
    ExpectCells(ECU->StringGrid1, c.list);
    ASSERT_TRUE(QTest::qWaitFor([&] { return CellsShow(ECU->StringGrid2, c.adc); }, 5000));
    ExpectCells(ECU->StringGrid2, c.adc);
    ExpectAllConverted(ECU->StringGrid2, int(g->AdcRows.size()));

    if (c.misfire.empty()) {
        EXPECT_FALSE(ECU->PageControl2->isTabVisible(kTabExtra));
        return;
    }
    ClickTab(kTabExtra);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return CellsShow(ECU->StringGrid6, c.misfire) && CellsShow(ECU->StringGrid7, c.knock);
    }, 8000));
    ExpectCells(ECU->StringGrid6, c.misfire);
    ExpectCells(ECU->StringGrid7, c.knock);
    ExpectAllConverted(ECU->StringGrid6, int(g->MisfireRows.size()));
    ExpectAllConverted(ECU->StringGrid7, int(g->KnockRows.size()));
}

const Case kCases[] = {
    {33, "engine_me1797g.txt", 1, {{0, "800"}, {3, "90,0"}, {4, "18,0"}},
     {{0, "14,00"}, {1, "1,401"}, {10, "0,0100"}},
     {{1, "2"}, {5, "1"}, {9, "5"}}, {{0, "-1,5"}, {2, "-3,0"}, {4, "0,90"}}},
    // Both live-data answers: slot 38 from 61 01, slot 39 from 61 E0.
    {29, "engine_m103.txt", 6, {{0, "256"}, {1, "1,00"}, {6, "2"}},
     {{0, "1,401"}, {1, "14,0"}, {11, "2,500"}}, {}, {}},
    {30, "engine_m11.txt", 1, {{0, "820"}, {1, "90,0"}, {4, "0"}},
     {{0, "14,00"}, {5, "2,500"}, {7, "152"}},
     {{0, "1,00"}, {1, "1,02"}, {4, "нет"}, {8, "да"}, {11, "да"}}, {{0, "1200"}, {2, "5"}, {7, "25"}, {19, "0"}}},
    // Unlocked with the test constants; the checksum and the fault count.
    {31, "engine_m11.txt", 8, {{0, "1,2"}, {4, "0ABC"}, {5, "1"}},
     {{0, "14,00"}, {5, "0,500"}, {9, "300"}},
     {{2, "0,99"}, {9, "да"}}, {{1, "1000"}, {4, "1"}, {17, "1"}}},
    {32, "engine_m11.txt", 8, {{0, "20,00"}, {7, "820"}},
     {{0, "14,00"}, {4, "0,500"}, {17, "18,000"}},
     {{3, "1,00"}}, {{8, "800"}, {9, "1000"}}},
    {10, "engine_me1797.txt", 1, {{0, "840"}},
     {{0, "13,94"}},
     {{0, "-1,8125"}, {4, "1"}, {9, "да"}, {16, "да"}, {21, "1"}}, {{0, "0,313"}, {4, "0,00"}, {5, "1,50"}}},
    {14, "engine_me1797.txt", 1, {{0, "840"}},
     {{0, "13,94"}},
     {{0, "-1,8125"}, {10, "нет"}}, {{0, "0,313"}, {9, "6,00"}}},
};

void PrintTo(const Case& c, std::ostream* os) { *os << "type " << c.type; }

INSTANTIATE_TEST_SUITE_P(Types, ExtraTypeWindow, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return "Type" + std::to_string(i.param.type); });

// ---- ADC codes of the other types --------------------------------------------------------

struct AdcCase {
    int type;
    const char* script;
    const char* row0;
};

class AdcWindow : public ::testing::TestWithParam<AdcCase> {
protected:
    void SetUp() override { adapter_.Start(GetParam().script); }
    void TearDown() override { adapter_.Stop(); }
    SimAdapter adapter_;
};

TEST_P(AdcWindow, ConvertedCodes) {
    const AdcCase& c = GetParam();
    OpenEngineWindow(c.type);
    ClickTab(kTabList);
    StartDiagnosis();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Text(ECU->StringGrid2->Cell(1, 0)) == c.row0; }, 8000))
        << Text(ECU->StringGrid2->Cell(1, 0));
    ExpectAllConverted(ECU->StringGrid2, int(EngineGroupFor(c.type)->AdcRows.size()));
}

const AdcCase kAdcCases[] = {
    {1, "engine_j51e2.txt", "0,313"},  {2, "engine_j51e2.txt", "0,313"},  {7, "engine_j51e2.txt", "0,313"},
    {8, "engine_j51e2.txt", "0,313"},  {9, "engine_j51e2.txt", "0,313"},  {11, "engine_j51e2.txt", "0,313"},
    {12, "engine_j51e2.txt", "0,313"}, {3, "engine_mp70.txt", "14,109"},  {4, "engine_mp70.txt", "14,109"},
    {5, "engine_m797.txt", "14,08"},   {6, "engine_m797.txt", "14,08"},   {13, "engine_m797.txt", "14,08"},
};

INSTANTIATE_TEST_SUITE_P(Types, AdcWindow, ::testing::ValuesIn(kAdcCases),
                         [](const ::testing::TestParamInfo<AdcCase>& i) { return "Type" + std::to_string(i.param.type); });

// ---- security access ---------------------------------------------------------------------

class AccessWindow : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        adapter_.Start("engine_m11.txt");
        gBoxes.Clear();
    }
    void TearDown() override {
        adapter_.Stop();
        fs::remove(ProgramSetting());
    }
    SimAdapter adapter_;
};

TEST_P(AccessWindow, UnlocksWithTheConstantsOfTheSetting) {
    SetUpSecurity(*adapter_.sim, true);
    OpenEngineWindow(GetParam());
    ClickTab(kTabList);
    ChoosePreset(ECU->ComboBox4, 1);
    StartDiagnosis();
    ASSERT_TRUE(QTest::qWaitFor([] { return Text(ECU->StringGrid1->Cell(1, 0)) == "820"; }, 8000));
    // One seed and one key, the seed request with the parameters of the setting.
    EXPECT_EQ(CountRequests(*adapter_.sim, {0x27, 0x01}), 1);
    EXPECT_EQ(CountRequests(*adapter_.sim, {0x27, 0x02}), 1);
    for (const auto& a : adapter_.sim->Received()) {
        if (a.kind == kline::Arrival::Kind::Frame && a.bytes.size() == 15 && a.bytes[3] == 0x27 && a.bytes[4] == 0x01) {
            EXPECT_EQ(std::vector<uint8_t>(a.bytes.begin() + 6, a.bytes.end() - 1),
                      (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
        }
    }
    EXPECT_TRUE(gBoxes.Get().empty());
}

TEST_P(AccessWindow, RefusedWithoutTheSetting) {
    SetUpSecurity(*adapter_.sim, false);
    OpenEngineWindow(GetParam());
    ClickTab(kTabList);
    StartDiagnosis();
    ASSERT_TRUE(QTest::qWaitFor([] { return !ECU->DiagnosisRunning(); }, 20000));
    EXPECT_EQ(Text(ECU->StatusBar1->Text(1)), "Неверный ключ");
    const auto boxes = gBoxes.Get();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "ОШИБКА (031)");
    EXPECT_EQ(boxes[0].text, " Не удалось соединиться с ЭБУ \n \n Причина: - неверный ключ");
    EXPECT_EQ(CountRequests(*adapter_.sim, {0x27, 0x01}), 11);
    EXPECT_EQ(CountRequests(*adapter_.sim, {0x27, 0x02}), 11);
    EXPECT_EQ(CountRequests(*adapter_.sim, {0x21}), 0);
    EXPECT_EQ(CountRequests(*adapter_.sim, {0x82}), 0);
    EXPECT_EQ(Text(ECU->StringGrid1->Cell(1, 0)), "---");
}

INSTANTIATE_TEST_SUITE_P(Types, AccessWindow, ::testing::Values(31, 32),
                         [](const ::testing::TestParamInfo<int>& i) { return "Type" + std::to_string(i.param); });

// ---- texts of the type configured before --------------------------------------------------

class TypeChangeWindow : public ::testing::Test {
protected:
    void TearDown() override {
        adapter_.Stop();
        fs::remove(ProgramSetting());
    }
    // A diagnosis of a type on a tab until a grid cell shows a text, then its end.
    void RunUntil(int type, int tab, plat::StringGrid* grid, int row, const char* text) {
        OpenEngineWindow(type);
        ClickTab(tab);
        StartDiagnosis();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Text(grid->Cell(1, row)) == text; }, 8000))
            << Text(grid->Cell(1, row));
        QTest::mouseClick(ECU->SpeedButton2, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([] { return !ECU->DiagnosisRunning(); }, 15000));
        ECU->close();
    }
    SimAdapter adapter_;
};

TEST_F(TypeChangeWindow, KnockGridOfType31AfterType10) {
    adapter_.Start("engine_me1797.txt");
    RunUntil(10, kTabExtra, ECU->StringGrid7, 0, "0,313");
    // Type 31 on the list tab: every answer 61 07 refreshes the knock grid,
    // which continues the misfire grid and has no values before a 61 04.
    kline::KLineSim& sim = *adapter_.sim;
    sim.LoadScriptFile(std::string(KLINE_SCRIPTS) + "/engine_m11.txt");
    sim.Clear();
    SetUpSecurity(sim, true);
    OpenEngineWindow(31);
    ClickTab(kTabList);
    StartDiagnosis();
    ASSERT_TRUE(QTest::qWaitFor([&] { return CountRequests(sim, {0x21, 0x08}) >= 2; }, 8000));
    ASSERT_TRUE(ECU->DiagnosisRunning());
    for (int r = 0; r < 20; ++r) EXPECT_EQ(Text(ECU->StringGrid7->Cell(1, r)), "---") << "row " << r;
    ClickTab(kTabExtra);
    EXPECT_TRUE(QTest::qWaitFor([] { return Text(ECU->StringGrid7->Cell(1, 0)) == "1200"; }, 8000));
}

TEST_F(TypeChangeWindow, AdcGridOfType29AfterType33) {
    adapter_.Start("engine_me1797g.txt");
    RunUntil(33, kTabList, ECU->StringGrid2, 0, "14,00");
    // Type 29 on the chart tab: every answer 61 01 refreshes the ADC grid,
    // whose values come only with the answer 61 E2 of the list tab.
    kline::KLineSim& sim = *adapter_.sim;
    sim.LoadScriptFile(std::string(KLINE_SCRIPTS) + "/engine_m103.txt");
    sim.Clear();
    OpenEngineWindow(29);
    ClickTab(kTabChart);
    StartDiagnosis();
    ASSERT_TRUE(QTest::qWaitFor([&] { return CountRequests(sim, {0x21, 0x01}) >= 2; }, 8000));
    for (int r = 0; r < 13; ++r) EXPECT_EQ(Text(ECU->StringGrid2->Cell(1, r)), "---") << "row " << r;
    ClickTab(kTabList);
    EXPECT_TRUE(QTest::qWaitFor([] { return Text(ECU->StringGrid2->Cell(1, 1)) == "14,0"; }, 8000));
}

// The grids of the extra tab show no more rows than they have, whatever the
// type the decoder reads.
TEST(ExtraGrids, WritesStayWithinTheRows) {
    OpenEngineWindow(33);
    {
        std::lock_guard<std::mutex> lock(ECU->Tables.ValuesLock);
        for (int s = 0; s < kMisfireSlots; ++s) ECU->Tables.MisfireValues[s] = "m" + std::to_string(s);
    }
    ChoiceECUBox->EcuType = 30;   // grids of type 33: 12 rows each
    ECU->ShowMisfireValues();
    ECU->ShowKnockValues();
    EXPECT_EQ(ECU->StringGrid6->RowCount(), 12);
    EXPECT_EQ(ECU->StringGrid7->RowCount(), 12);
    EXPECT_EQ(Text(ECU->StringGrid6->Cell(1, 11)), "m11");
    EXPECT_EQ(Text(ECU->StringGrid7->Cell(1, 0)), "m16");
    EXPECT_EQ(Text(ECU->StringGrid7->Cell(1, 11)), "m27");
    ECU->close();
}

}  // namespace
