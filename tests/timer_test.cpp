#include <gtest/gtest.h>

#include <vector>

#include "peripherals_support.h"

// The timer facts the test ROMs leave alone or pin at a few cycles only:
// the falling edges of TIMA's input that TAC and DIV writes make, writes in
// the M-cycles of an overflow, and the clock in CGB double speed.

namespace {

struct TimerMachine : TestMachine {
    TimerMachine(const std::string& model = "dmgB") : TestMachine(RomImage(), model) {}
    GB& g() { return *gb; }
    u8 tima() { return gb->read_byte(REG_TIMA); }
    // DIV reset at a known cycle so that the divider counts from zero.
    void restart_divider() { gb->write_byte(REG_DIV, 0x00); }
};

}  // namespace

// Switching the timer off while the selected divider bit is high is a falling
// edge: TIMA increments once, then stays put. An overflow it makes runs as an
// input edge's does: TIMA reads 00 for the rest of the write's M-cycle, and
// the next one copies TMA and requests the interrupt. With the bit low
// nothing happens.
TEST(Timer, SwitchingOffIncrementsOnlyWhileTheInputIsHigh) {
    struct Case {
        int mcycles;  // after the divider restart: 1 leaves bit 3 low, 2 sets it
        u8 tima_before;
        u8 tima_at_write, tima_after;
        bool interrupt;
    };
    const Case cases[] = {{2, 0x10, 0x11, 0x11, false}, {2, 0xFF, 0x00, 0x77, true}, {1, 0x10, 0x10, 0x10, false}};
    for (const Case& c : cases) {
        TimerMachine m;
        m.g().write_byte(REG_TMA, 0x77);
        m.restart_divider();
        m.g().write_byte(REG_TAC, 0x05);  // bit 3
        advance_mcycles(m.g(), c.mcycles);
        m.g().write_byte(REG_TIMA, c.tima_before);
        m.g().write_byte(REG_TAC, 0x01);  // off
        EXPECT_EQ(m.tima(), c.tima_at_write) << c.mcycles << " " << int(c.tima_before);
        EXPECT_FALSE(interrupt_requested(m.g(), INT_TIMER));
        advance_mcycles(m.g(), 1);
        EXPECT_EQ(m.tima(), c.tima_after);
        EXPECT_EQ(interrupt_requested(m.g(), INT_TIMER), c.interrupt);
        advance_mcycles(m.g(), 20);
        EXPECT_EQ(m.tima(), c.tima_after) << "a disabled timer stays put";
    }
}

namespace {
// TIMA's input: the divider bit TAC selects, gated by TAC's enable bit.
bool timer_input(u8 tac, u16 count) {
    constexpr u16 SELECTED_BIT[4] = {0x200, 0x008, 0x020, 0x080};
    return (tac & 0x04) && (count & SELECTED_BIT[tac & 3]);
}
}  // namespace

// TIMA counts every fall of its input, whatever makes it fall: a TAC write
// that keeps the timer on but moves the input from a divider bit that is high
// to one that is low counts, as switching the timer off does; switching it on
// never counts. The probe starts from TIMA 00 with the timer off, writes
// TAC=old at divider count w-8 (switched on: no edge), TAC=new at w, and
// reads TIMA at w+8: TIMA holds the edges of that stretch, for every old and
// new rate (and new = off) and w at every M-cycle phase of bit 9's period.
TEST(Timer, TacWriteThatDropsTheInputIsAnEdge) {
    const std::vector<u8> setup = joined({
        {0xF3, 0xAF, 0xE0, 0x07, 0xE0, 0x05},  // DI; XOR A; TAC = 0; TIMA = 0
        slide_entry(2, 0x1100),
        {0xF0, 0x80, 0x47, 0xF0, 0x81, 0x4F},  // B = old TAC, C = new TAC
        {0x11, 0x05, 0xFF},                     // LD DE,TIMA
        {0xE0, 0x04, 0xE9},                     // LDH (DIV),A: count 0; JP HL
    });
    // LD HL,TAC; LD (HL),B; LD (HL),C; LD A,(DE); JR $. Count w = 32 + 4d.
    const std::vector<u8> writes = {0x21, 0x07, 0xFF, 0x70, 0x71, 0x1A, 0x18, 0xFE};
    const u16 end = 0x1106;
    const auto edges = [](u8 old_tac, u8 new_tac, u16 w) {
        int n = 0;
        for (u16 c = u16(w - 7); c != u16(w + 1); ++c) n += timer_input(old_tac, u16(c - 1)) && !timer_input(old_tac, c);
        n += timer_input(old_tac, w) && !timer_input(new_tac, w);
        for (u16 c = u16(w + 1); c != u16(w + 9); ++c) n += timer_input(new_tac, u16(c - 1)) && !timer_input(new_tac, c);
        return n;
    };
    for (const FamilyRun& run : FAMILY_RUNS) {
        SCOPED_TRACE(testing::Message() << run.model << (run.double_speed ? " double speed" : ""));
        TestMachine m = probe_machine(RomImage().place(PROBE_START, setup).place(0x1100, writes), run);
        for (u8 old_tac : {0x04, 0x05, 0x06, 0x07}) {
            for (u8 new_tac : {0x04, 0x05, 0x06, 0x07, 0x00}) {
                for (int d = 0; d < 256; ++d) {
                    run_probe(*m.gb, end, {old_tac, new_tac, u8(d)});
                    const u16 w = u16(32 + 4 * d);
                    ASSERT_EQ(m.cpu().a(), edges(old_tac, new_tac, w))
                        << "TAC " << int(old_tac) << " to " << int(new_tac) << " at count " << w;
                }
            }
        }
    }
}

// In cycle A, the M-cycle of the overflow, TIMA reads 00; in cycle B TMA is
// copied and the interrupt requested. A TIMA write in A, of any value, keeps
// its value and cancels both; one in B is lost under the copy. A TMA write up
// to B is the value copied. A DIV write in A or B leaves the copy and the
// request where they were, and the next input edge counts as usual; one made
// elsewhere counts its own edge when bit 3 was high. A TAC write switching to
// bit 9 (low all along here) is an edge when bit 3 was high. The probe
// starts TIMA at FC with TMA 77 and the timer on bit 3 from count 12, so A is
// the M-cycle at count 64; the write comes at 64 + 4k, TIMA is read at 104 and
// IF at 120 (counts since the probe's DIV write).
TEST(Timer, WriteInEachMcycleAroundAnOverflow) {
    const std::vector<u8> setup = joined({
        {0xF3, 0xAF, 0xE0, 0x07, 0xE0, 0x0F},  // DI; XOR A; TAC = 0; IF = 0
        {0x3E, 0x77, 0xE0, 0x06},              // TMA = 77
        {0x3E, 0xFC, 0xE0, 0x05},              // TIMA = FC
        // Push the second slide's entry, 0x2100 - 12 + d.
        {0xF0, 0x82, 0x5F, 0x16, 0x00, 0x21, 0xF4, 0x20, 0x19, 0xE5},
        slide_entry(2, 0x1100),
        {0xF0, 0x80, 0x4F, 0xF0, 0x81, 0x47},  // C = register, B = value
        {0x3E, 0x05, 0xE0, 0x04, 0xE0, 0x07},  // LD A,05; DIV: count 0; TAC = 05 at 12
        {0x78, 0xE9},                          // LD A,B; JP HL
    });
    const std::vector<u8> write = {0xE2, 0xC9};  // LD (C),A at 28 + 4d; RET
    const std::vector<u8> reads = {0xF0, 0x05, 0x47, 0xF0, 0x0F, 0x4F, 0x18, 0xFE};  // B = TIMA, C = IF; JR $
    const u16 end = 0x2106;
    struct Seen {
        u8 tima;
        bool interrupt;
    };
    struct Row {
        const char* what;
        u8 reg, value;
        Seen seen[6];  // write in the M-cycle k = -2 .. 3 from A
    };
    const Row rows[] = {
        {"TIMA = 00", 0x05, 0x00, {{0x03, 0}, {0x03, 0}, {0x02, 0}, {0x79, 1}, {0x02, 1}, {0x02, 1}}},
        {"TIMA = FF", 0x05, 0xFF, {{0x79, 1}, {0x79, 1}, {0x78, 1}, {0x79, 1}, {0x78, 1}, {0x78, 1}}},
        {"TMA = 30", 0x06, 0x30, {{0x32, 1}, {0x32, 1}, {0x32, 1}, {0x32, 1}, {0x79, 1}, {0x79, 1}}},
        {"DIV", 0x04, 0x00, {{0x7A, 1}, {0x79, 1}, {0x79, 1}, {0x79, 1}, {0x7A, 1}, {0x79, 1}}},
        {"TAC = 04", 0x07, 0x04, {{0x77, 1}, {0x77, 1}, {0x77, 1}, {0x77, 1}, {0x78, 1}, {0x78, 1}}},
    };
    for (const FamilyRun& run : FAMILY_RUNS) {
        SCOPED_TRACE(testing::Message() << run.model << (run.double_speed ? " double speed" : ""));
        TestMachine m =
            probe_machine(RomImage().place(PROBE_START, setup).place(0x1100, write).place(0x2100, reads), run);
        for (const Row& r : rows) {
            for (int k = -2; k <= 3; ++k) {
                run_probe(*m.gb, end, {r.reg, r.value, u8(9 + k)});
                const Seen& want = r.seen[k + 2];
                EXPECT_EQ(m.cpu().b(), want.tima) << r.what << " in M-cycle " << k;
                EXPECT_EQ((m.cpu().c() & INT_TIMER) != 0, want.interrupt) << r.what << " in M-cycle " << k;
            }
        }
    }
}

// TIMA reads 00 for one M-cycle after it overflows, then takes TMA and
// requests the interrupt. A TAC write keeping the timer on inside that
// M-cycle, at any rate, leaves the reload where it was.
TEST(Timer, TacWriteInsideTheOverflowKeepsTheReload) {
    for (u8 tac : {0x05, 0x04, 0x06, 0x07}) {
        SCOPED_TRACE(testing::Message() << "TAC " << std::hex << int(tac));
        TimerMachine m;
        m.g().write_byte(REG_TMA, 0x77);
        m.restart_divider();
        m.g().write_byte(REG_TAC, 0x05);
        m.g().write_byte(REG_TIMA, 0xFF);
        m.g().write_byte(REG_IF, 0x00);
        for (int guard = 0; m.tima() != 0x00; ++guard) {
            ASSERT_LT(guard, 20);
            advance_mcycles(m.g(), 1);
        }
        m.g().write_byte(REG_TAC, tac);
        EXPECT_FALSE(interrupt_requested(m.g(), INT_TIMER));
        advance_mcycles(m.g(), 1);
        EXPECT_EQ(m.tima(), 0x77);
        EXPECT_TRUE(interrupt_requested(m.g(), INT_TIMER));
    }
}

TEST(Timer, RunsOnTheCpuClockInDoubleSpeed) {
    TimerMachine m("cgbE");
    m.g().set_double_speed(true);
    m.restart_divider();
    m.g().write_byte(REG_TAC, 0x05);
    const u64 start_4mhz = m.g().cpu.cycles_4mhz;
    advance_mcycles(m.g(), 4);
    EXPECT_EQ(m.tima(), 1);
    EXPECT_EQ(m.g().cpu.cycles_4mhz - start_4mhz, 8u) << "half the base-clock time has passed";
}

// A speed switch resets the divider two M-cycles after STOP, and the reset
// raises TIMA when it drops the selected bit. The divider is a ripple
// counter, and the reset comes before a carry made in its cycle has climbed
// past the low byte (CGB-C) or the low nibble (CGB-E): a bit that carry
// raises is not high yet, a bit it drops has given its edge already, and a
// bit high on both sides of it is dropped by the reset. Each program follows
// the ROM's own sequence: restart the divider, start the timer, wait `before`
// NOPs, switch speed (from single speed or from double speed), wait `after`
// NOPs and read TIMA. The reset meets the divider at 4 * (18 + before).
TEST(Timer, SpeedSwitchResetMeetsOnlyTheSettledDividerBits) {
    constexpr u8 NOP = 0x00, STOP = 0x10;
    const auto tima_after_switch = [&](const char* model, bool from_double, u8 tac, int before, int after) {
        std::vector<u8> program;
        if (from_double) program = {0x3E, 0x01, 0xE0, 0x4D, STOP, 0x00};
        // XOR A; LDH (TAC),A; LDH (TIMA),A; LDH (IF),A; LDH (DIV),A; LD A,tac; LDH (TAC),A
        program.insert(program.end(), {0xAF, 0xE0, 0x07, 0xE0, 0x05, 0xE0, 0x0F, 0xE0, 0x04, 0x3E, tac, 0xE0, 0x07});
        program.insert(program.end(), size_t(before), NOP);
        // LD A,$30; LDH (P1),A; LD A,1; LDH (KEY1),A; STOP
        program.insert(program.end(), {0x3E, 0x30, 0xE0, 0x00, 0x3E, 0x01, 0xE0, 0x4D, STOP, 0x00});
        program.insert(program.end(), size_t(after), NOP);
        // LDH A,(TIMA); JR -2
        program.insert(program.end(), {0xF0, 0x05, 0x18, 0xFE});
        // JP $0150, past the header
        TestMachine m(RomImage({0xC3, 0x50, 0x01}).place(0x0150, program).cgb_flag(0x80), model);
        m.step(int(program.size()));  // more steps than instructions
        EXPECT_NE(m.gb->double_speed, from_double);
        return m.cpu().a();
    };
    struct Case {
        u8 tac;
        int before, after;
        u8 cgb_c, cgb_e;  // TIMA read
        const char* divider_at_reset;
    };
    const Case cases[] = {
        // Rows of the speed-switch TIMA ROMs, as CGB-C and CGB-E gave them.
        {0x05, 3, 0, 0x04, 0x04, "0x54, bit 3 low"},
        {0x05, 4, 0, 0x05, 0x05, "0x58, bit 3 raised within the low nibble"},
        {0x06, 5, 12, 0x01, 0x01, "0x5C, bit 5 low"},
        {0x06, 6, 12, 0x02, 0x01, "0x60, bit 5 raised by a carry out of the low nibble"},
        {0x06, 7, 12, 0x02, 0x02, "0x64, bit 5 high"},
        {0x07, 13, 60, 0x00, 0x00, "0x7C, bit 7 low"},
        {0x07, 14, 60, 0x01, 0x00, "0x80, bit 7 raised by a carry out of the low nibble"},
        {0x07, 15, 60, 0x01, 0x01, "0x84, bit 7 high"},
        {0x04, 110, 252, 0x80, 0x80, "0x200, bit 9 raised by a carry out of the low byte"},
        {0x04, 111, 252, 0x81, 0x81, "0x204, bit 9 high"},
        {0x04, 237, 252, 0x81, 0x81, "0x3FC, bit 9 high"},
        {0x04, 238, 252, 0x81, 0x81, "0x400, bit 9 dropped by a carry out of the low byte"},
        // The same carries passing a bit that stays high.
        {0x06, 10, 12, 0x02, 0x02, "0x70, bit 5 high while the carry raises bit 4"},
        {0x07, 30, 60, 0x01, 0x01, "0xC0, bit 7 high while the carry raises bit 6"},
        {0x04, 174, 252, 0x81, 0x81, "0x300, bit 9 high while the carry raises bit 8"},
        // Carries dropping the selected bit: its edge counts once.
        {0x06, 14, 12, 0x02, 0x02, "0x80, bit 5 dropped by a carry out of the low nibble"},
        {0x07, 46, 60, 0x01, 0x01, "0x100, bit 7 dropped by a carry out of the low byte"},
    };
    for (const Case& c : cases) {
        for (bool from_double : {false, true}) {
            SCOPED_TRACE(testing::Message() << "divider " << c.divider_at_reset << (from_double ? ", from double speed" : ""));
            EXPECT_EQ(tima_after_switch("cgbC", from_double, c.tac, c.before, c.after), c.cgb_c);
            EXPECT_EQ(tima_after_switch("cgbE", from_double, c.tac, c.before, c.after), c.cgb_e);
        }
    }
}
