#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <vector>

#include "test_machine.h"

namespace {

struct Copy {
    int to, from, count;
};

// `oam` with the copies applied in order, each to the bytes as the one
// before left them.
std::array<u8, 256> after_copies(std::array<u8, 256> oam, const std::vector<Copy>& copies) {
    for (const Copy& c : copies) {
        const auto before = oam;
        std::copy_n(before.begin() + c.from, c.count, oam.begin() + c.to);
    }
    return oam;
}

// OAM filled with its own offsets; the access meets the PPU placed at line
// cycle `sc` in `mode`. Expected copies are applied in order to the pattern.
// The DMG row copies of each access kind are checked by the test ROMs; these
// are the cases they do not reach. With OAM holding its own offsets the write
// formula gives the first word of the row before, so a write copies that row.
TEST(OamCorruption, RowCopiesByAccessKindOnDmgOnly) {
    constexpr int WRITE = -1;  // a CPU write, through the bus
    struct Row {
        const char* model;
        u8 lcdc;
        int mode, sc;
        u16 address;
        int kind;
        std::vector<Copy> copies;
    };
    const Row rows[] = {
        // Past the scan's last row nothing moves.
        {"dmgC", 0x91, 0, 83, 0xFE00, CPU::OAM_BUG_IDU, {}},
        {"dmgC", 0x91, 2, 4, 0xFE20, CPU::OAM_BUG_READ_WITH_IDU, {{2, 10, 8}, {18, 10, 6}, {0, 16, 2}}},
        // A write copies the row before into the scanned row only, never into
        // the first row.
        {"dmgC", 0x91, 2, 8, 0xFE20, WRITE, {{16, 8, 8}}},
        {"dmgC", 0x91, 2, 3, 0xFE20, WRITE, {{8, 0, 8}}},
        {"dmgC", 0x91, 2, 2, 0xFE20, WRITE, {}},
        {"dmgC", 0x91, 2, 16, 0xFE9F, WRITE, {{32, 24, 8}}},
        // No corruption on a CGB.
        {"cgbE", 0x91, 2, 10, 0xFE00, CPU::OAM_BUG_IDU, {}},
        {"cgbE", 0x91, 2, 6, 0xFE01, CPU::OAM_BUG_SECOND_POP_READ, {}},
        {"cgbE", 0x91, 2, 8, 0xFE20, WRITE, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.model << " mode " << r.mode << " sc " << r.sc << " kind " << r.kind
                                        << " " << std::hex << r.address);
        TestMachine m(RomImage(), r.model);
        GB& gb = *m.gb;
        std::iota(gb.oam.begin(), gb.oam.end(), 0);
        const auto expected = after_copies(gb.oam, r.copies);
        gb.ppu.lcdc = r.lcdc;
        gb.ppu.mode = r.mode;
        gb.ppu.line_start_cycle = gb.cpu.cycles_4mhz - u64(r.sc);
        ASSERT_EQ(gb.ppu.get_scanline_cycle_count(), r.sc);
        if (r.kind == WRITE)
            gb.write_byte(r.address, 0x77);
        else
            gb.cpu.check_oam_corruption(r.address, r.kind);
        EXPECT_EQ(gb.oam, expected);
    }
}

// Entering an interrupt puts PC on the bus for the first push: with PC in
// FE00-FEFF during the OAM scan, a DMG corrupts the scanned row as a write
// does (with OAM holding its own offsets, a copy of the row before).
TEST(OamCorruption, InterruptEntryWithPcInObjectMemory) {
    struct Row {
        const char* model;
        u16 pc;
        std::vector<Copy> copies;
    };
    // Scan cycle 20: row 5 takes row 4.
    const Row rows[] = {
        {"dmgC", 0xFE40, {{40, 32, 8}}}, {"dmgB", 0xFEFF, {{40, 32, 8}}}, {"dmgC", 0xFF00, {}},
        {"dmgC", 0xC000, {}},            {"cgbE", 0xFE40, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.model << " pc " << std::hex << r.pc);
        TestMachine m(RomImage(), r.model);
        GB& gb = *m.gb;
        std::iota(gb.oam.begin(), gb.oam.end(), 0);
        const auto expected = after_copies(gb.oam, r.copies);
        gb.ppu.lcdc = 0x91;
        gb.ppu.mode = 2;
        gb.ppu.line_start_cycle = gb.cpu.cycles_4mhz - 20;
        gb.cpu.sp = 0xDFF0;
        gb.cpu.pc = r.pc;
        gb.cpu.dispatch_interrupt();
        EXPECT_EQ(gb.oam, expected);
    }
}

// A DMG write by LD (HL+/-),A landing in the first cycle of a line whose OAM
// scan is starting is followed by the first row taking bytes 2-7 from the
// second row; later in the scan, or on a colour model, nothing moves.
TEST(OamCorruption, WriteAtScanStartRefillsFirstRow) {
    struct Row {
        const char* model;
        int line, line_cycle, state;
        u16 address;
        bool copies;
    };
    const Row rows[] = {
        {"dmgC", 5, 0, PPU::STATE_LINE_1_143_CLOCKS_0, 0xFE04, true},
        {"dmgB", 0, 0, PPU::STATE_LINE_0_CLOCKS_0, 0xFE9F, true},
        {"dmgC", 5, 0, PPU::STATE_LINE_1_143_CLOCKS_0, 0xC004, false},
        {"dmgC", 5, 4, PPU::STATE_LINE_1_143_CLOCKS_4, 0xFE04, false},
        {"dmgC", 5, 300, PPU::STATE_LINE_1_143_HBLANK_STAT, 0xFE04, false},
        {"cgbE", 5, 0, PPU::STATE_LINE_1_143_CLOCKS_0, 0xFE04, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.model << " line " << r.line << " cycle " << r.line_cycle << " "
                                        << std::hex << r.address);
        TestMachine m(RomImage(), r.model);
        GB& gb = *m.gb;
        std::iota(gb.oam.begin(), gb.oam.end(), 0);
        auto expected = gb.oam;
        if (r.copies) std::copy_n(gb.oam.begin() + 10, 6, expected.begin() + 2);
        gb.ppu.lcdc = 0x91;
        gb.ppu.lcd_enabled = true;
        gb.ppu.mode = 0;
        gb.ppu.current_line = r.line;
        gb.ppu.state = r.state;
        gb.ppu.line_start_cycle = gb.cpu.cycles_4mhz - u64(r.line_cycle);
        gb.cpu.check_oam_scan_start_write(r.address);
        EXPECT_EQ(gb.oam, expected);
    }
}

}  // namespace

namespace {

// The scan's rows as the DMG corrupts them: a write makes the first word of
// the scanned row ((a ^ c) & (b ^ c)) ^ c (a that word, b and c the first and
// third words of the row before) and copies the other three words.
std::array<u8, 256> after_write_corruption(std::array<u8, 256> oam, int row) {
    u8* current = oam.data() + 8 * row;
    const u8* before = current - 8;
    for (int i = 0; i < 2; ++i) current[i] = u8(((current[i] ^ before[4 + i]) & (before[i] ^ before[4 + i])) ^ before[4 + i]);
    std::copy_n(before + 2, 6, current + 2);
    return oam;
}

}  // namespace

// A program waits for line 4 with HALT, runs n NOPs and makes one access to
// FE00-FEFF; n is swept so that the access ends at every M-cycle from the end
// of line 4 through line 5's OAM scan into its drawing. On DMG-class models
// the access corrupts the row the scan is on, (cycle + 1) / 4, as long as
// that is one of rows 1-19: a plain write (LD (HL),A) by the write formula, a
// read with the address stepped (LD A,(HL+)) through the scanned row and the
// two before it. Nothing from past the 160 bytes of OAM comes in, and from
// cycle 79 on nothing changes. A CGB never corrupts OAM.
TEST(OamCorruption, AccessSweptAcrossTheScan) {
    constexpr u8 LD_HL_A = 0x77, LD_A_HLI = 0x2A;
    struct Row {
        const char* model;
        u8 access;
        u16 address;
        bool corrupts;
    };
    const Row rows[] = {
        {"dmgB", LD_HL_A, 0xFE9F, true},  {"mgb", LD_HL_A, 0xFE10, true}, {"sgb", LD_HL_A, 0xFEF0, true},
        {"dmgB", LD_A_HLI, 0xFE80, true}, {"mgb", LD_A_HLI, 0xFEC0, true}, {"cgbE", LD_HL_A, 0xFE40, false},
    };
    for (const Row& r : rows) {
        int first_row = -1, last_row = -1;
        for (int n = 100; n <= 140; ++n) {
            SCOPED_TRACE(testing::Message() << r.model << " access " << std::hex << int(r.access) << " at "
                                            << r.address << std::dec << " after " << n << " NOPs");
            // LD HL,address; wait for line 4; LD A,$5C
            std::vector<u8> program = {0x21, u8(r.address), u8(r.address >> 8)};
            const std::vector<u8> wait = halt_until_line(4);
            program.insert(program.end(), wait.begin(), wait.end());
            program.insert(program.end(), {0x3E, 0x5C});
            program.insert(program.end(), size_t(n), 0x00);
            const u16 access_at = u16(0x0150 + program.size());
            program.insert(program.end(), {r.access, 0x18, 0xFE});  // access; JR -2
            TestMachine m(RomImage({0xC3, 0x50, 0x01}).place(0x0150, program), r.model);
            GB& gb = *m.gb;
            // 256 different bytes, so that each shows where it came from.
            for (int i = 0; i < 256; ++i) gb.oam[i] = u8(i * 0x6D + 0x3B);
            const auto before = gb.oam;
            ASSERT_TRUE(m.step_to(access_at));
            m.step();
            const int line = gb.ppu.current_line, cycle = gb.ppu.get_scanline_cycle_count();
            const int row = (cycle + 1) / 4;
            const bool scanned = r.corrupts && line == 5 && row >= 1 && row <= 19;
            // Outside the scan a write may land on its own byte.
            const int own = r.address - 0xFE00;
            int highest_changed = -1;
            for (int i = 0; i < 160; ++i)
                if (gb.oam[i] != before[i] && (scanned || i != own)) highest_changed = i / 8;
            EXPECT_EQ(highest_changed, scanned ? row : -1) << "line " << line << " cycle " << cycle;
            if (scanned && r.access == LD_HL_A) {
                EXPECT_EQ(gb.oam, after_write_corruption(before, row));
            }
            // The read only copies bytes, and none from past OAM.
            for (int i = 0; i < 160 && r.access == LD_A_HLI; ++i)
                EXPECT_TRUE(std::count(before.begin(), before.begin() + 160, gb.oam[i])) << "byte " << i;
            if (scanned) {
                if (first_row < 0) first_row = row;
                last_row = row;
            }
        }
        // The sweep reaches the scan's start and passes its end.
        if (r.corrupts) {
            EXPECT_EQ(first_row, 1) << r.model;
            EXPECT_EQ(last_row, 19) << r.model;
        }
    }
}
