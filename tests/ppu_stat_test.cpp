// STAT, LY and LYC on the models the test ROMs check less: the coincidence
// bit and the STAT interrupt sources on CGB revisions, the STAT and LYC
// write quirks per model, and LY read by a CPU moved off its M-cycle grid
// by a speed switch. The DMG behaviour is checked by the test ROMs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "lcd_machine.h"

namespace {

// Cycle within the frame of a line cycle, counted from the start of line 100.
int from_line_100(int line, int cycle) {
    return ((line - 100 + PPU::LINES_PER_FRAME) % PPU::LINES_PER_FRAME) * PPU::LINE_CYCLES + cycle;
}

// The coincidence bit around the starts of lines 10 and 11, LYC = 10.
struct CoincidencePoint {
    const char* model;
    int line;
    int cycle;
    bool set;
};

class PpuCoincidence : public testing::TestWithParam<CoincidencePoint> {};

TEST_P(PpuCoincidence, FollowsTheComparisonWindow) {
    const CoincidencePoint& p = GetParam();
    Lcd lcd(p.model);
    lcd.write(REG_LYC, 10);
    lcd.run_to(p.line, p.cycle);
    EXPECT_EQ(lcd.coincidence(), p.set);
}

INSTANTIATE_TEST_SUITE_P(
    Models, PpuCoincidence,
    testing::Values(
        // Every CGB compares the new line from cycle 2. Early CGB: the
        // comparison is off for the 2 cycles before.
        CoincidencePoint{"cgbC", 10, 1, false}, CoincidencePoint{"cgbC", 10, 2, true},
        CoincidencePoint{"cgbC", 11, 0, false},
        // Later CGB: the old line still matches for those 2 cycles.
        CoincidencePoint{"cgbE", 10, 1, false}, CoincidencePoint{"cgbE", 10, 2, true},
        CoincidencePoint{"cgbE", 11, 1, true}, CoincidencePoint{"cgbE", 11, 2, false},
        CoincidencePoint{"cgbD", 11, 1, true}));

// ---------------------------------------------------------------------------
// The STAT interrupt over a whole frame

using Points = std::vector<std::pair<int, int>>;  // (line, cycle)

struct FrameCase {
    const char* name;
    const char* model;
    u8 enables;
    u8 lyc;
    std::function<Points()> expected;
    bool double_speed = false;
};

class PpuStatSources : public testing::TestWithParam<FrameCase> {};

TEST_P(PpuStatSources, RequestedOnEveryRisingEdgeOfTheLine) {
    const FrameCase& p = GetParam();
    Lcd lcd(p.model);
    lcd.gb.set_double_speed(p.double_speed);
    lcd.write(REG_LYC, p.lyc);
    lcd.write(REG_STAT, p.enables);
    lcd.run_to_line(100);
    lcd.clear_requests();
    std::vector<int> seen;
    for (int t = 1; t <= PPU::FRAME_CYCLES; ++t) {
        lcd.run(1);
        if (lcd.stat_requested()) {
            seen.push_back(t);
            lcd.clear_requests();
        }
    }
    std::vector<int> expected;
    for (auto [line, cycle] : p.expected()) {
        int t = from_line_100(line, cycle);
        expected.push_back(t == 0 ? PPU::FRAME_CYCLES : t);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
}

const FrameCase FRAME_CASES[] = {
    // In either speed mode 1 and its STAT source begin 2 cycles into line 144.
    {"vblank_cgb", "cgbC", 0x10, 0, [] { return Points{{144, 2}}; }},
    {"vblank_cgb_double_speed", "cgbE", 0x10, 0, [] { return Points{{144, 2}}; }, true},
    {"vblank_cgbc_double_speed", "cgbC", 0x10, 0, [] { return Points{{144, 2}}; }, true},
    // OAM: lines 1-144 at their first cycle, line 0 when its mode 2 starts.
    {"oam_cgb", "cgbE", 0x20, 0,
     [] {
         Points p{{0, 2}};
         for (int line = 1; line <= 144; ++line) p.push_back({line, 0});
         return p;
     }},
    {"lyc_0_cgb", "cgbE", 0x40, 0, [] { return Points{{153, 10}}; }},
};

INSTANTIATE_TEST_SUITE_P(Sources, PpuStatSources, testing::ValuesIn(FRAME_CASES),
                         [](const testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// STAT writes

struct StatWrite {
    const char* name;
    const char* model;
    u8 enables_before;
    u8 lyc;
    int line;
    int cycle;
    u8 written;
    bool requested;
};

class PpuStatWrite : public testing::TestWithParam<StatWrite> {};

TEST_P(PpuStatWrite, RequestOnWrite) {
    const StatWrite& p = GetParam();
    Lcd lcd(p.model);
    lcd.write(REG_LYC, p.lyc);
    lcd.write(REG_STAT, p.enables_before);
    lcd.run_to(p.line, p.cycle);
    lcd.clear_requests();
    lcd.write(REG_STAT, p.written);
    EXPECT_EQ(lcd.stat_requested(), p.requested);
}

const StatWrite STAT_WRITES[] = {
    // DMG family: the write itself briefly enables every source.
    {"mgb_hblank", "mgb", 0x00, 99, 10, 300, 0x00, true},
    {"sgb2_vblank", "sgb2", 0x00, 99, 150, 100, 0x00, true},
    // CGB: nothing unless an enabled source becomes active.
    {"cgbC_hblank", "cgbC", 0x00, 99, 10, 300, 0x00, false},
    {"cgbE_vblank", "cgbE", 0x00, 99, 150, 100, 0x00, false},
    {"cgbE_ly_is_lyc", "cgbE", 0x00, 10, 10, 300, 0x00, false},
    // In a line's first 2 cycles the LY = LYC source still compares the
    // previous line; a CGB other than "cgbD" first re-evaluates it against the
    // current line with the enable bits the write replaces.
    {"old_bits_cgbE", "cgbE", 0x40, 10, 10, 1, 0x00, true},
    {"old_bits_cgbC", "cgbC", 0x40, 10, 10, 1, 0x00, true},
    {"old_bits_cgbD", "cgbD", 0x40, 10, 10, 1, 0x00, false},
    // Enabling the active mode's source requests at once on every model.
    {"enable_hblank_cgbD", "cgbD", 0x00, 99, 10, 300, 0x08, true},
    {"enable_vblank_cgbE", "cgbE", 0x00, 99, 150, 100, 0x10, true},
    {"enable_lyc_cgbE", "cgbE", 0x00, 10, 10, 300, 0x40, true},
    {"enable_other_mode_cgbE", "cgbE", 0x00, 99, 10, 300, 0x30, false},
    // ... but not while another source already holds the line high.
    {"line_held_by_lyc_cgbC", "cgbC", 0x40, 10, 10, 300, 0x48, false},
};

INSTANTIATE_TEST_SUITE_P(Models, PpuStatWrite, testing::ValuesIn(STAT_WRITES),
                         [](const testing::TestParamInfo<StatWrite>& info) { return std::string(info.param.name); });

// The DMG write's brief enabling of every source lasts no longer than the
// write: once it has settled, the line follows the sources written, so the
// next rise of one of them requests again. A source written on and active
// holds the line high into the next mode, which then requests nothing.
TEST(PpuStatWrite, GlitchLeavesTheLineToTheSourcesWritten) {
    struct Row {
        const char* model;
        int line, cycle;  // where STAT is written (LYC = 0)
        u8 written;
        int request_line, request_cycle;  // the next request; -1: none
    };
    const Row rows[] = {
        {"dmgB", 10, 300, 0x20, 11, 0},  // written in HBlank
        {"sgb2", 10, 300, 0x20, 11, 0},
        {"dmgB", 10, 300, 0x28, -1, -1},  // HBlank holds the line into the scan
        {"dmgB", 153, 40, 0x20, 0, 4},    // written in VBlank, LY already 0
        {"mgb", 153, 40, 0x20, 0, 4},
        {"cgbE", 10, 300, 0x20, 11, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.model) + " line " + std::to_string(r.line) + " STAT " + std::to_string(r.written));
        Lcd lcd(r.model);
        lcd.write(REG_LYC, 0);
        lcd.write(REG_STAT, 0x00);
        lcd.run_to(r.line, r.cycle);
        lcd.write(REG_STAT, r.written);
        lcd.clear_requests();
        // Up to 20 cycles into the next line's scan.
        const int t = lcd.cycles_until([&] { return lcd.stat_requested(); }, PPU::LINE_CYCLES - r.cycle + 20);
        const int at = int(lcd.gb.ppu.get_frame_cycle_count());
        if (r.request_line < 0)
            EXPECT_EQ(t, -1) << "line " << at / PPU::LINE_CYCLES << " cycle " << at % PPU::LINE_CYCLES;
        else
            EXPECT_EQ(at, r.request_line * PPU::LINE_CYCLES + r.request_cycle);
    }
}

// ---------------------------------------------------------------------------
// LYC writes

struct LycWrite {
    const char* model;
    int line;
    int cycle;
    bool requested;
};

class PpuLycWrite : public testing::TestWithParam<LycWrite> {};

// LY = LYC enabled, LYC moved from 7 to the current line.
TEST_P(PpuLycWrite, MatchingValueRequestsOnlyInsideTheLine) {
    const LycWrite& p = GetParam();
    Lcd lcd(p.model);
    lcd.write(REG_LYC, 7);
    lcd.write(REG_STAT, 0x40);
    lcd.run_to(p.line, p.cycle);
    lcd.clear_requests();
    lcd.write(REG_LYC, u8(p.line));
    EXPECT_EQ(lcd.stat_requested(), p.requested);
}

INSTANTIATE_TEST_SUITE_P(Models, PpuLycWrite,
                         testing::Values(LycWrite{"cgbE", 0, 4, false},
                                         LycWrite{"cgbE", 0, 5, true}, LycWrite{"cgbC", 0, 451, true},
                                         LycWrite{"cgbE", 0, 452, false}, LycWrite{"cgbE", 20, 100, true},
                                         LycWrite{"cgbE", 20, 3, false}));

// A CPU moved off its M-cycle grid by a return from double speed reads LY in
// line cycles 454 and 455, where the counter's bits are changing.
struct OffGridRead {
    const char* model;
    bool double_speed;
    int line;
    int cycle;
    u8 value;
};

class PpuLyOffGrid : public testing::TestWithParam<OffGridRead> {};

TEST_P(PpuLyOffGrid, ReadInTheLastCyclesOfALine) {
    const OffGridRead& p = GetParam();
    Lcd lcd(p.model);
    lcd.gb.set_double_speed(p.double_speed);
    lcd.run_to(p.line, p.cycle);
    EXPECT_EQ(lcd.ly(), p.value);
    lcd.run(PPU::LINE_CYCLES - p.cycle);
    EXPECT_EQ(lcd.ly(), p.line + 1) << "the next line reads whole from its first cycle";
}

INSTANTIATE_TEST_SUITE_P(
    Models, PpuLyOffGrid,
    testing::Values(
        // Cycle 455: bits that must rise are still low; 0x8F shows 0x80.
        OffGridRead{"cgbE", false, 143, 455, 0x80}, OffGridRead{"cgbE", false, 47, 455, 0x20},
        OffGridRead{"cgbE", false, 5, 455, 4}, OffGridRead{"cgbE", false, 1, 455, 0},
        OffGridRead{"cgbE", true, 143, 455, 0x80}, OffGridRead{"cgbC", true, 1, 455, 0},
        OffGridRead{"cgbE", false, 145, 455, 144},
        // Cycle 454 still reads the line, except on CGB-C in single speed.
        OffGridRead{"cgbE", false, 143, 454, 143}, OffGridRead{"cgbE", true, 143, 454, 143},
        OffGridRead{"cgbC", true, 143, 454, 143}, OffGridRead{"cgbC", false, 143, 454, 0x80},
        OffGridRead{"cgbC", false, 143, 453, 143}));

// A CGB program waits for line `line` - 1 (HALT on its LY = LYC request, IME
// off), sets LYC, clears IF, runs `nops` NOPs and reads `reg`. Each speed
// switch it makes first moves the CPU on its M-cycle grid, so that a sweep
// of NOP counts samples the register at every cycle around the line start.
struct DotRead {
    int dot;  // the read's line cycle, counted from the start of `line`
    u8 value;
};

DotRead read_near_line_start(const char* model, int switches, int line, u8 lyc, u8 reg, int nops) {
    std::vector<u8> program = {0xF3};
    for (int i = 0; i < switches; ++i) program.insert(program.end(), {0x3E, 0x01, 0xE0, 0x4D, 0x10, 0x00});
    const std::vector<u8> wait = halt_until_line(line - 1);
    program.insert(program.end(), wait.begin(), wait.end());
    // NOP first: a request in HALT's own M-cycle runs the next byte twice.
    program.insert(program.end(), {0x00, 0x3E, lyc, 0xE0, 0x45, 0xAF, 0xE0, 0x0F});
    program.insert(program.end(), size_t(nops), 0x00);
    const u16 read_at = u16(0x0150 + program.size());
    program.insert(program.end(), {0xF0, reg, 0x18, 0xFE});  // LDH A,(reg); JR -2
    TestMachine m(RomImage({0xC3, 0x50, 0x01}).place(0x0150, program).cgb_flag(0x80), model);  // past the header
    EXPECT_TRUE(m.step_to(read_at, 1000000));
    m.step();
    const GB& gb = *m.gb;
    return {int(gb.cpu.cycles_4mhz - gb.ppu.frame_start_cycle) - line * PPU::LINE_CYCLES, gb.cpu.a()};
}

// The value a register shows from each dot on (the first entry from before
// the window).
using FromDot = std::vector<std::pair<int, u8>>;

u8 value_at(const FromDot& steps, int dot) {
    u8 value = steps.front().second;
    for (auto [from, v] : steps)
        if (dot >= from) value = v;
    return value;
}

}  // namespace

// Leaving HALT with IME off for the VBlank request takes the same time on
// every model whatever source last raised the STAT line: the OAM source
// (enabled in STAT, not in IE) rises at every line start, the HBlank source
// at every mode 0; the first read after the wake-up lands on the same dot.
TEST(PpuLineStart, VBlankWakeUpTakesNoAccountOfTheStatSources) {
    for (const char* model : {"dmgB", "mgb", "cgbE"}) {
        std::vector<int> dots;
        for (u8 stat : {0x00, 0x20, 0x08}) {
            // STAT = stat; IE = VBlank; IF = 0; HALT; LDH A,(LY); JR -2
            TestMachine m(RomImage({0x3E, stat, 0xE0, 0x41, 0x3E, 0x01, 0xE0, 0xFF, 0xAF, 0xE0, 0x0F, 0x76, 0xF0,
                                    0x44, 0x18, 0xFE}),
                          model);
            ASSERT_TRUE(m.step_to(0x010E, 100000));  // the wake-up step runs the read too
            EXPECT_EQ(m.cpu().a(), 144);
            dots.push_back(int(m.gb->cpu.cycles_4mhz - m.gb->ppu.line_start_cycle));
        }
        EXPECT_THAT(dots, testing::Each(dots.front())) << model;
    }
}

// Two cycles into a line the CGB compares LY with LYC: the coincidence flag
// and the LY = LYC request change there, in the M-cycle in which STAT shows
// the line's mode; line 144's VBlank request and mode 1 come in that cycle
// too, and line 153 compares 153 at cycle 2 and 0 (LY's early 0) at cycle 10.
// LY itself shows the new line from cycle 0 (cycle 455 reads its bits half
// changed). Single speed is sampled after returns from double speed, which
// move the CPU off its power-on M-cycle grid.
TEST(PpuLineStart, LyStatAndRequestsAtEveryCycleAroundTheLineStart) {
    constexpr int FIRST_DOT = -4, LAST_DOT = 13;
    struct Row {
        int line;
        u8 lyc;
        FromDot ly, stat, requests;  // STAT bits 0-2, IF bits 0-1
    };
    const Row rows[] = {
        {33, 33, {{0, 32}, {0, 33}}, {{0, 0}, {2, 6}}, {{0, 0}, {2, 2}}},
        {144, 144, {{0, 143}, {-1, 0x80}, {0, 144}}, {{0, 0}, {2, 5}}, {{0, 0}, {2, 3}}},
        {153, 153, {{0, 152}, {0, 153}, {5, 0}}, {{0, 1}, {2, 5}, {10, 1}}, {{0, 0}, {2, 2}}},
        {153, 0, {{0, 152}, {0, 153}, {5, 0}}, {{0, 1}, {10, 5}}, {{0, 0}, {10, 2}}},
    };
    struct Register {
        u8 address, mask;
        const FromDot Row::*steps;
    };
    const Register registers[] = {{0x44, 0xFF, &Row::ly}, {0x41, 0x07, &Row::stat}, {0x0F, 0x03, &Row::requests}};
    for (const char* model : {"cgbE", "agb0"}) {
        for (bool double_speed : {true, false}) {
            for (const Row& row : rows) {
                for (const Register& reg : registers) {
                    SCOPED_TRACE(testing::Message() << model << (double_speed ? " double" : " single") << " speed, line "
                                                    << row.line << " LYC " << int(row.lyc) << " FF"
                                                    << std::hex << int(reg.address));
                    std::set<int> sampled;
                    for (int switches = double_speed ? 1 : 2; switches <= (double_speed ? 3 : 8); switches += 2) {
                        const int step = double_speed ? 2 : 4;
                        const int first = read_near_line_start(model, switches, row.line, row.lyc, reg.address, 0).dot;
                        for (int nops = std::max(0, (FIRST_DOT - first) / step); ; ++nops) {
                            const DotRead r =
                                read_near_line_start(model, switches, row.line, row.lyc, reg.address, nops);
                            if (r.dot > LAST_DOT) break;
                            if (r.dot < FIRST_DOT) continue;
                            sampled.insert(r.dot);
                            EXPECT_EQ(r.value & reg.mask, value_at(row.*reg.steps, r.dot)) << "dot " << std::dec << r.dot;
                        }
                    }
                    EXPECT_EQ(sampled.size(), size_t(LAST_DOT - FIRST_DOT + 1)) << "every dot read";
                }
            }
        }
    }
}
