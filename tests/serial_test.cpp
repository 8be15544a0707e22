#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "peripherals_support.h"
#include "temp_dir.h"

namespace {
struct SerialMachine : TestMachine {
    SerialMachine() : TestMachine(RomImage()) {
        // Put the clocks at a known place; nothing else is scheduled before it.
        set_clocks(*gb, 996);
        gb->cpu.recompute_next_cpu_event();
        gb->cpu.recompute_next_4mhz_event();
        gb->cpu.tick();  // cycle 1000
    }
    GB& g() { return *gb; }
    void run_to_cycle(u64 cycle) {
        while (gb->cpu.cpu_cycles < cycle) gb->cpu.tick();
    }
};
}  // namespace

// Counts are the divider's, restarted by a DIV write: an internal transfer
// ticks at every fall of bit 7 (every 256), a bit goes out at one tick and
// comes in at the next, and the 16th tick shifts the last bit in and
// requests the interrupt.
TEST(Serial, InternalClockShiftsABitInAtEverySecondTick) {
    SerialMachine m;
    m.g().write_byte(REG_DIV, 0x00);
    const u64 count_0 = m.g().cpu.cpu_cycles;
    m.g().write_byte(REG_SB, 0x55);
    m.g().write_byte(REG_SC, 0x81);
    EXPECT_EQ(m.g().read_byte(REG_SC), 0xFF);
    u8 expected = 0x55;
    for (u64 at = 512; at <= 4096; at += 512) {
        m.run_to_cycle(count_0 + at - 4);
        EXPECT_EQ(m.g().read_byte(REG_SB), expected) << "before " << at;
        EXPECT_FALSE(interrupt_requested(m.g(), INT_SERIAL));
        m.run_to_cycle(count_0 + at);
        expected = u8((expected << 1) | 1);  // no partner: ones shift in
        EXPECT_EQ(m.g().read_byte(REG_SB), expected) << "at " << at;
    }
    EXPECT_EQ(m.g().read_byte(REG_SB), 0xFF);
    EXPECT_EQ(m.g().read_byte(REG_SC), 0x7F);
    EXPECT_TRUE(interrupt_requested(m.g(), INT_SERIAL));
}

TEST(Serial, StartOnABoundaryWaitsForTheNextOne) {
    SerialMachine m;
    m.run_to_cycle(1020);
    m.g().write_byte(REG_SB, 0x00);
    m.g().write_byte(REG_SC, 0x81);
    m.run_to_cycle(1528);
    EXPECT_EQ(m.g().read_byte(REG_SB), 0x00);
    m.run_to_cycle(1532);
    EXPECT_EQ(m.g().read_byte(REG_SB), 0x01);
}

TEST(Serial, ExternalClockNeverShifts) {
    SerialMachine m;
    m.g().write_byte(REG_SB, 0x42);
    m.g().write_byte(REG_SC, 0x80);
    m.run_to_cycle(20000);
    EXPECT_EQ(m.g().read_byte(REG_SB), 0x42);
    EXPECT_EQ(m.g().read_byte(REG_SC), 0xFE);
    EXPECT_FALSE(interrupt_requested(m.g(), INT_SERIAL));
}

// Started at cycle 1000 (divider count 1004), the transfer's 16th tick comes
// at count 256 * (3 + 16), cycle 4860.
TEST(Serial, ClearingTheStartBitDoesNotStopATransfer) {
    SerialMachine m;
    m.g().write_byte(REG_SC, 0x81);
    m.run_to_cycle(1532);
    m.g().write_byte(REG_SC, 0x01);
    EXPECT_EQ(m.g().read_byte(REG_SC), 0x7F);
    m.run_to_cycle(4856);
    EXPECT_FALSE(interrupt_requested(m.g(), INT_SERIAL));
    m.run_to_cycle(4860);
    EXPECT_TRUE(interrupt_requested(m.g(), INT_SERIAL));
    EXPECT_EQ(m.g().read_byte(REG_SB), 0xFF);
}

TEST(Serial, SwitchingToExternalClockPausesMidTransfer) {
    SerialMachine m;
    m.g().write_byte(REG_SB, 0x00);
    m.g().write_byte(REG_SC, 0x81);
    m.run_to_cycle(1532);  // count 1536: three ticks, one bit in
    m.g().write_byte(REG_SC, 0x00);  // external clock, start bit clear: no restart
    m.run_to_cycle(10000);
    EXPECT_EQ(m.g().read_byte(REG_SB), 0x01);
    EXPECT_FALSE(interrupt_requested(m.g(), INT_SERIAL));
    m.g().write_byte(REG_SC, 0x01);  // internal clock again, no restart: the 13 ticks left go on
    // From count 10004 bit 7 falls for the 13th time at 256 * (40 + 12).
    m.run_to_cycle(10000 + 12 * 256 + 232);
    EXPECT_FALSE(interrupt_requested(m.g(), INT_SERIAL));
    m.run_to_cycle(10000 + 12 * 256 + 236);
    EXPECT_TRUE(interrupt_requested(m.g(), INT_SERIAL));
    EXPECT_EQ(m.g().read_byte(REG_SB), 0xFF);
}

namespace {

// Advances one M-cycle at a time until the serial interrupt is requested;
// gives the divider count then, and SB one M-cycle before and then.
struct SerialEnd {
    u16 count;
    u8 sb_before, sb;
};
SerialEnd run_to_serial_interrupt(GB& gb) {
    u8 sb_before = gb.read_byte(REG_SB);
    for (int guard = 0; !interrupt_requested(gb, INT_SERIAL); ++guard) {
        if (guard > 5000) throw std::runtime_error("no serial interrupt");
        sb_before = gb.read_byte(REG_SB);
        advance_mcycles(gb, 1);
    }
    return {gb.timer.counter(), sb_before, gb.read_byte(REG_SB)};
}

// The divider bit that clocks a transfer: bit 2 for SC bit 1 in CGB mode.
u16 serial_clock_bit(bool cgb_mode, u8 sc) { return cgb_mode && (sc & 0x02) ? 0x04 : 0x80; }

}  // namespace

// An SC write starting a transfer at divider count w: ticks come at the
// falls of the clock's bit, the first after the write, and the 16th requests
// the interrupt and shifts the last bit in; the bit is 7, or in CGB mode with
// SC bit 1 set, 2. The probe writes SC = 00 first, so a fast start in CGB mode
// also moves the clock select off bit 7: a fall, and a tick at once, when bit
// 7 is high and bit 2 low. The probe writes SC at w = 16 + 4d for every
// M-cycle phase of bit 8's period (the slow clock's bit period twice over).
TEST(Serial, TransferTicksAtTheFallsOfItsDividerBit) {
    const std::vector<u8> setup = joined({
        {0xF3, 0xAF, 0xE0, 0x02, 0xE0, 0x01, 0xE0, 0x0F},  // DI; XOR A; SC = SB = IF = 0
        slide_entry(1, 0x1100),
        {0xF0, 0x80, 0xE0, 0x04, 0xE9},  // LDH A,(80); DIV: count 0; JP HL
    });
    const std::vector<u8> start = {0xE0, 0x02, 0x18, 0xFE};  // SC at 16 + 4d; JR $
    const u16 end = 0x1102;
    struct Mode {
        u8 cgb_flag;
        u8 sc;
    };
    for (const FamilyRun& run : FAMILY_RUNS) {
        const bool colour_model = std::string(run.model) != "dmgB" && std::string(run.model) != "mgb";
        for (Mode mode : {Mode{0x80, 0x81}, Mode{0x80, 0x83}, Mode{0x00, 0x83}}) {
            const bool cgb_mode = colour_model && mode.cgb_flag == 0x80;
            if (run.double_speed && !cgb_mode) continue;
            SCOPED_TRACE(testing::Message() << run.model << (run.double_speed ? " double speed" : "") << " SC "
                                            << std::hex << int(mode.sc) << (cgb_mode ? " CGB mode" : " DMG mode"));
            TestMachine m = probe_machine(RomImage().place(PROBE_START, setup).place(0x1100, start), run, mode.cgb_flag);
            const u16 bit = serial_clock_bit(cgb_mode, mode.sc), period = 2 * bit;
            for (int d = 0; d < 128; ++d) {
                run_probe(*m.gb, end, {mode.sc, u8(d)});
                const u16 w = u16(16 + 4 * d);
                const int at_once = (w & 0x80) && !(w & bit);
                const SerialEnd seen = run_to_serial_interrupt(*m.gb);
                ASSERT_EQ(seen.count, u16(period * (w / period + 16 - at_once))) << "started at " << w;
                ASSERT_EQ(seen.sb_before, 0x7F) << "started at " << w;
                ASSERT_EQ(seen.sb, 0xFF) << "started at " << w;
            }
        }
    }
}

// A transfer started at count 12; at w = 28 + 4d a second write. An SC write
// with bit 7 restarts the 16 ticks; when it moves the clock from a divider
// bit that is high to one that is low (CGB mode, SC bit 1), that fall is a
// tick at once. A DIV write drops a clock bit that is high, also a tick, and
// the ticks left come at the falls of the restarted divider.
TEST(Serial, ClockSelectAndDividerResetFallsAreTicks) {
    const std::vector<u8> setup = joined({
        {0xF3, 0xAF, 0xE0, 0x02, 0xE0, 0x01, 0xE0, 0x0F},  // DI; XOR A; SC = SB = IF = 0
        slide_entry(3, 0x1100),
        {0xF0, 0x81, 0x4F, 0xF0, 0x82, 0x47},  // C = second register, B = second value
        {0xF0, 0x80, 0xE0, 0x04, 0xE0, 0x02},  // LDH A,(80); DIV: count 0; SC at 12
        {0x78, 0xE9},                          // LD A,B; JP HL
    });
    const std::vector<u8> second = {0xE2, 0xAF, 0xE0, 0x0F, 0x18, 0xFE};  // LD (C),A at 28 + 4d; IF = 0; JR $
    const u16 end = 0x1104;
    struct Row {
        u8 first_sc, reg, value;
        int last_d;  // the last write lands with ticks still to come after the IF clear
    };
    const Row rows[] = {{0x81, 0x02, 0x83, 255}, {0x83, 0x02, 0x81, 255}, {0x81, 0x04, 0x00, 255}, {0x83, 0x04, 0x00, 18}};
    for (const FamilyRun& run : FAMILY_RUNS) {
        const bool cgb_mode = std::string(run.model) != "dmgB" && std::string(run.model) != "mgb";
        TestMachine m = probe_machine(RomImage().place(PROBE_START, setup).place(0x1100, second), run);
        for (const Row& r : rows) {
            SCOPED_TRACE(testing::Message() << run.model << (run.double_speed ? " double speed" : "") << std::hex
                                            << " SC " << int(r.first_sc) << ", then FF" << int(r.reg) << " = "
                                            << int(r.value));
            const u16 first_bit = serial_clock_bit(cgb_mode, r.first_sc);
            for (int d = 0; d <= r.last_d; ++d) {
                run_probe(*m.gb, end, {r.first_sc, r.reg, r.value, u8(d)});
                const u16 w = u16(28 + 4 * d);
                u16 expected;
                if (r.reg == 0x02) {
                    const u16 bit = serial_clock_bit(cgb_mode, r.value);
                    const int at_once = (w & first_bit) && !(w & bit);
                    expected = u16(2 * bit * (w / (2 * bit) + 16 - at_once));
                } else {
                    const int ticked = w / (2 * first_bit) - 12 / (2 * first_bit) + ((w & first_bit) ? 1 : 0);
                    expected = u16(2 * first_bit * (16 - ticked));
                }
                ASSERT_EQ(run_to_serial_interrupt(*m.gb).count, expected) << "second write at " << w;
            }
        }
    }
}

// The log holds the bytes of this run's transfers, in the order they were
// started, and nothing of an older log in the working directory.
TEST(Serial, LogHoldsThisRunsBytesOnly) {
    TempDir dir;
    dir.file("serial-log.bin", std::vector<u8>(64, 0xEE));
    const auto old_directory = std::filesystem::current_path();
    std::filesystem::current_path(dir.root());
    SerialMachine m;
    for (u8 byte : {0x41, 0x00, 0xFF}) {
        m.g().write_byte(REG_SB, byte);
        m.g().write_byte(REG_SC, 0x80);  // external clock: started, never shifted
    }
    m.g().serial.write_log();
    std::filesystem::current_path(old_directory);
    std::ifstream in(dir.path("serial-log.bin"), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, std::string("\x41\x00\xFF", 3));
}
