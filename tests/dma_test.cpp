#include <gtest/gtest.h>

#include "peripherals_support.h"

namespace {

struct DmaMachine : TestMachine {
    // A colour cartridge, so that a CGB keeps its CGB-only registers.
    explicit DmaMachine(const std::string& model = "dmgB") : TestMachine(RomImage().cgb_flag(0x80), model) {}
    GB& g() { return *gb; }
    void fill_wram_page(u16 page, u8 seed) {
        for (int i = 0; i < 0x100; ++i) gb->write_byte(u16(page + i), u8(seed + i));
    }
};
}  // namespace

// Which bus a CGB's transfer takes, by source page (the DMG sources are
// checked by the test ROMs).
TEST(OamDma, CgbBusStateBySource) {
    const std::pair<u8, int> cases[] = {
        {0x40, OAM_DMA_CGB_EXTERNAL}, {0xA0, OAM_DMA_CGB_EXTERNAL}, {0x80, OAM_DMA_VRAM}, {0xC1, OAM_DMA_CGB_WRAM},
        {0xE0, OAM_DMA_CGB_ECHO},     {0xFE, OAM_DMA_OAM},          {0xFF, OAM_DMA_HIGH},
    };
    for (const auto& [page, state] : cases) {
        DmaMachine m("cgbE");
        m.g().write_byte(REG_DMA, page);
        advance_mcycles(m.g(), 1);
        EXPECT_EQ(m.g().dma.oam_dma_bus_state, OAM_DMA_IDLE) << int(page);
        advance_mcycles(m.g(), 1);
        EXPECT_EQ(m.g().dma.oam_dma_bus_state, state) << int(page);
    }
}

TEST(OamDma, RestartBeginsAgainAtTheFirstByte) {
    DmaMachine m;
    m.fill_wram_page(0xC100, 0x00);
    m.fill_wram_page(0xC200, 0x80);
    m.g().write_byte(REG_DMA, 0xC1);
    advance_mcycles(m.g(), 25);
    m.g().write_byte(REG_DMA, 0xC2);
    advance_mcycles(m.g(), 1);
    EXPECT_EQ(m.g().dma.oam_dma_bus_state, OAM_DMA_DMG_EXTERNAL) << "the old transfer still holds the bus";
    advance_mcycles(m.g(), 2 + 160);
    for (int i = 0; i < 160; ++i) ASSERT_EQ(m.g().oam[i], u8(0x80 + i)) << i;
}

TEST(OamDma, TakesOneMcyclePerByteInDoubleSpeed) {
    DmaMachine m("cgbE");
    m.g().set_double_speed(true);
    m.fill_wram_page(0xC100, 0x20);
    m.g().write_byte(REG_DMA, 0xC1);
    advance_mcycles(m.g(), 2 + 159);
    EXPECT_EQ(m.g().oam[158], u8(0x20 + 158));
    EXPECT_EQ(m.g().oam[159], 0x00);
    advance_mcycles(m.g(), 1);
    EXPECT_EQ(m.g().oam[159], u8(0x20 + 159));
}

namespace {

constexpr u8 NOP = 0x00, HALT = 0x76, STOP = 0x10, EI = 0xFB, DI = 0xF3;
constexpr u8 LD_A_BC = 0x0A, JR_SELF[] = {0x18, 0xFE};

// A colour cartridge whose entry point jumps to `program` at 0150 (past the
// header), with `handler` at the timer interrupt's vector.
RomImage program_rom(const std::vector<u8>& program, const std::vector<u8>& handler = {}) {
    RomImage rom = RomImage({0xC3, 0x50, 0x01}).place(0x0150, program).place(0x0050, handler).cgb_flag(0x80);
    return rom;
}

}  // namespace

// The OAM DMA runs on the CPU's own clock, which stops from the end of the
// M-cycle after a HALT or STOP opcode's fetch until the CPU goes on: over a
// HALT, a STOP and the speed-switch pause the transfer stands still,
// whatever their length, holding its bus. A DMA from video RAM (LCD off)
// started k M-cycles before the HALT or STOP fetch has read bytes 0 to k by
// the end of that next M-cycle. After it the DMA advances in the wake-up
// M-cycle and in every M-cycle the CPU spends, up to the read of the bus it
// holds, which returns the byte it is reading then (or, once it is done,
// video RAM's own byte). Timer-woken HALT with IME off, then NOP and the read
// gives byte k + 3, on DMG and CGB alike (the units of dma_copy_during_halt_
// speed give 0B at k = 8); with IME on the interrupt entry comes between, two
// internal M-cycles and two pushes, then the handler's fetch and read (the
// DMG enters half an M-cycle sooner: it looks for the request half-way
// through its M-cycle). STOP and the speed switch go on with the read's fetch
// at once: byte k + 2 (the units give 05 at k = 3 across the switch).
TEST(OamDma, StandsStillWhileTheCpuClockIsStopped) {
    enum Kind { HaltImeOff, HaltImeOn, SpeedSwitch, Stop };
    struct Row {
        const char* model;
        Kind kind;
        int byte_after;  // index of the byte read, less k
    };
    const Row rows[] = {
        {"dmgB", HaltImeOff, 3}, {"cgbE", HaltImeOff, 3}, {"dmgB", HaltImeOn, 6}, {"cgbE", HaltImeOn, 7},
        {"cgbE", SpeedSwitch, 2}, {"dmgB", Stop, 2},      {"cgbE", Stop, 2},
    };
    auto source_byte = [](int i) { return u8(0x20 + i); };
    constexpr u8 DONE = 0xEE;  // video RAM's own byte at the read, 9000
    for (const Row& r : rows) {
        for (int k = 0; k <= 160; ++k) {
            SCOPED_TRACE(testing::Message() << r.model << " kind " << r.kind << " k " << k);
            std::vector<u8> program = {r.kind == HaltImeOn ? EI : DI};
            if (r.kind == SpeedSwitch) program.insert(program.end(), {0x3E, 0x01, 0xE0, 0x4D});  // KEY1 = 1
            if (r.kind == Stop) program.insert(program.end(), {0x3E, 0x20, 0xE0, 0x00});         // P1: directions
            // IF = 0; IE = timer; restart the divider; TIMA = C0, TAC = 05: the
            // timer requests its interrupt some 256 M-cycles on.
            program.insert(program.end(), {0xAF, 0xE0, 0x0F, 0x3E, 0x04, 0xE0, 0xFF, 0xE0, 0x04, 0x3E, 0xC0, 0xE0,
                                           0x05, 0x3E, 0x05, 0xE0, 0x07});
            // LD BC,9000; LD A,80; LDH (DMA),A
            program.insert(program.end(), {0x01, 0x00, 0x90, 0x3E, 0x80, 0xE0, 0x46});
            program.insert(program.end(), size_t(k), NOP);
            if (r.kind == HaltImeOff || r.kind == HaltImeOn)
                program.insert(program.end(), {HALT, NOP});
            else
                program.insert(program.end(), {STOP, 0x00});
            program.insert(program.end(), {LD_A_BC, JR_SELF[0], JR_SELF[1]});
            TestMachine m(program_rom(program, {LD_A_BC, JR_SELF[0], JR_SELF[1]}), r.model);
            GB& gb = *m.gb;
            gb.write_byte(REG_LCDC, 0x00);
            for (int i = 0; i < 160; ++i) gb.vram[size_t(i)] = source_byte(i);
            gb.vram[0x1000] = DONE;
            HeldButtons host;
            gb.host = &host;
            int stopped_steps = 0;
            for (int step = 0; step < 1200; ++step) {
                if (gb.cpu.stopped && ++stopped_steps == 100) {
                    host.buttons = JOYPAD_RIGHT;
                    gb.joypad.read_p1();  // as at a frame's end
                }
                m.step();
            }
            ASSERT_EQ(gb.cpu.pc, r.kind == HaltImeOn ? 0x0051 : u16(0x0150 + program.size() - 2));
            const int index = k + r.byte_after;
            EXPECT_EQ(gb.cpu.a(), index < 160 ? source_byte(index) : DONE);
        }
    }
}

// On DMG and Pocket an OAM DMA from anywhere but video RAM holds the one
// external bus of cartridge and work RAM: a CPU write anywhere on it (the
// bank controller's registers, cartridge RAM, work RAM and its echo) is lost
// from the M-cycle the DMA reads its first byte to the one it reads its last,
// byte 159; the write in the next M-cycle lands. Video RAM and the chip's own
// FF80-FFFE are elsewhere. The CGB writes the cartridge over a path of its
// own. The DMA, from C000, is started by code in video RAM (LCD off), which
// then writes C0 with LD (HL),A after n NOPs: in M-cycle n + 2 after the
// FF46 write, in which the DMA reads byte n.
TEST(OamDma, DmgWritesToTheExternalBusAreLostWhileItHoldsIt) {
    struct Row {
        const char* model;
        u16 address;
        bool held;  // on the bus the DMA holds
    };
    const Row rows[] = {
        {"dmgB", 0x0000, true}, {"dmgB", 0xA000, true}, {"dmgB", 0xC800, true},  {"dmgB", 0xD000, true},
        {"dmgB", 0xE800, true}, {"dmgB", 0xFD00, true}, {"dmgB", 0x9000, false}, {"dmgB", 0xFFF0, false},
        {"cgbE", 0x0000, false}, {"cgbE", 0xA000, false},
    };
    // Enable cartridge RAM, then run from video RAM.
    const RomImage rom = program_rom({0x3E, 0x0A, 0xEA, 0x00, 0x00, 0xC3, 0x00, 0x80}).type(0x1B).ram_size_code(0x02);
    constexpr u8 RAM_MARK = 0x5A;
    for (const Row& r : rows) {
        for (int n = 0; n <= 162; ++n) {
            SCOPED_TRACE(testing::Message() << r.model << " " << std::hex << r.address << std::dec << " n " << n);
            TestMachine m(rom, r.model);
            GB& gb = *m.gb;
            gb.write_byte(REG_LCDC, 0x00);
            // LD HL,address; LD A,C0; LDH (DMA),A; NOP x n; LD (HL),A; JR -2
            std::vector<u8> code = {0x21, u8(r.address), u8(r.address >> 8), 0x3E, 0xC0, 0xE0, 0x46};
            code.insert(code.end(), size_t(n), NOP);
            code.insert(code.end(), {0x77, JR_SELF[0], JR_SELF[1]});
            std::copy(code.begin(), code.end(), gb.vram.begin());
            gb.cartridge.ram[0] = RAM_MARK;
            m.step(400);
            ASSERT_EQ(gb.cpu.pc, u16(0x8000 + code.size() - 2));
            const bool landed = r.address == 0x0000 ? gb.read_byte(0xA000) != RAM_MARK : gb.read_byte(r.address) == 0xC0;
            EXPECT_EQ(landed, !r.held || n >= 160);
        }
    }
}

namespace {
void set_hdma(GB& gb, u16 source, u16 destination) {
    gb.write_byte(REG_HDMA1, u8(source >> 8));
    gb.write_byte(REG_HDMA2, u8(source));
    gb.write_byte(REG_HDMA3, u8(destination >> 8));
    gb.write_byte(REG_HDMA4, u8(destination));
}
}  // namespace

// The whole transfer goes in one burst as the CPU fetches the next opcode,
// before that instruction runs.
TEST(VramDma, GeneralTransferCopiesAllBlocksBeforeTheNextInstruction) {
    struct Case {
        bool double_speed;
        u64 cpu_cycles;  // cost of three blocks and a NOP on the CPU clock
    };
    // One M-cycle, then two base-clock cycles per byte, then the NOP's fetch.
    const Case cases[] = {{false, 4 + 48 * 2 + 4}, {true, 4 + 48 * 4 + 4}};
    for (const Case& c : cases) {
        DmaMachine m("cgbE");
        m.g().set_double_speed(c.double_speed);
        m.fill_wram_page(0xC000, 0x01);
        set_hdma(m.g(), 0xC000, 0x8800);
        m.g().write_byte(REG_HDMA5, 0x02);
        EXPECT_EQ(m.g().vram[0x0800], 0x00) << "nothing copied before the next step";
        const u64 before = m.g().cpu.cpu_cycles;
        m.step();
        EXPECT_EQ(m.g().cpu.cpu_cycles - before, c.cpu_cycles);
        for (int i = 0; i < 48; ++i) ASSERT_EQ(m.g().vram[0x0800 + i], u8(0x01 + i)) << i;
        EXPECT_EQ(m.g().vram[0x0800 + 48], 0x00);
        EXPECT_EQ(m.g().read_byte(REG_HDMA5), 0xFF);
    }
}

TEST(VramDma, AddressRegistersIgnoreTheLowNibbleAndKeepTheDestinationInVram) {
    DmaMachine m("cgbE");
    m.fill_wram_page(0xC100, 0x00);
    set_hdma(m.g(), 0xC10F, 0xFFFF);  // source low nibble dropped; destination 0x9FF0
    m.g().write_byte(REG_HDMA5, 0x01);  // two blocks: the second wraps to 0x8000
    m.step();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m.g().vram[0x1FF0 + i], u8(i)) << i;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m.g().vram[i], u8(16 + i)) << i;
}

TEST(VramDma, HblankTransferWithLcdOffCopiesOneBlockPerRequest) {
    DmaMachine m("cgbE");
    m.g().ppu.lcd_enabled = false;
    m.fill_wram_page(0xC000, 0x30);
    set_hdma(m.g(), 0xC000, 0x8000);
    m.g().write_byte(REG_HDMA5, 0x81);
    EXPECT_EQ(m.g().read_byte(REG_HDMA5), 0x01);
    m.step();  // the block goes at the next instruction boundary
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m.g().vram[i], u8(0x30 + i)) << i;
    EXPECT_EQ(m.g().vram[16], 0x00);
    EXPECT_EQ(m.g().read_byte(REG_HDMA5), 0x00);
    m.step(3);
    EXPECT_EQ(m.g().vram[16], 0x00) << "the next block waits for an HBlank";
    m.g().cpu.vram_dma_due = true;
    m.step();
    EXPECT_EQ(m.g().vram[31], u8(0x30 + 31));
    EXPECT_EQ(m.g().read_byte(REG_HDMA5), 0xFF);
}

// With the LCD on, an HBlank transfer copies one 16-byte block in the
// horizontal blank of each visible line, in either speed, and nothing while
// the line is drawn.
TEST(VramDma, HblankTransferCopiesABlockInEachLinesHblank) {
    for (bool double_speed : {false, true}) {
        SCOPED_TRACE(double_speed ? "double speed" : "single speed");
        DmaMachine m("cgbE");  // NOPs from 0x0100, LCD on
        m.g().set_double_speed(double_speed);
        m.fill_wram_page(0xC000, 0x40);
        auto mode = [&] { return m.g().read_byte(REG_STAT) & 3; };
        auto ly = [&] { return int(m.g().read_byte(REG_LY)); };
        auto step_until = [&](auto done) {
            for (int guard = 0; !done(); ++guard) {
                ASSERT_LT(guard, 4 * PPU::FRAME_CYCLES);
                m.step();
            }
        };
        auto blocks_copied = [&] {
            int n = 0;
            while (n < 5 && m.g().vram[size_t(16 * n + 15)] == u8(0x40 + 16 * n + 15)) ++n;
            return n;
        };
        step_until([&] { return ly() == 10 && mode() == 2; });
        set_hdma(m.g(), 0xC000, 0x8000);
        m.g().write_byte(REG_HDMA5, 0x83);  // four blocks
        for (int line = 10; line < 14; ++line) {
            step_until([&] { return mode() == 3; });
            EXPECT_EQ(blocks_copied(), line - 10) << "drawing line " << line;
            step_until([&] { return ly() == line + 1; });
            EXPECT_EQ(blocks_copied(), line - 9) << "after line " << line;
        }
        EXPECT_EQ(m.g().read_byte(REG_HDMA5), 0xFF);
        EXPECT_EQ(m.g().vram[64], 0x00);
    }
}

// Started while the line is already in its horizontal blank, an HBlank
// transfer copies its first block there and then, not a line later.
TEST(VramDma, HblankTransferStartedInHblankCopiesItsFirstBlockAtOnce) {
    for (bool double_speed : {false, true}) {
        SCOPED_TRACE(double_speed ? "double speed" : "single speed");
        DmaMachine m("cgbE");
        m.g().set_double_speed(double_speed);
        m.fill_wram_page(0xC000, 0x50);
        auto mode = [&] { return m.g().read_byte(REG_STAT) & 3; };
        auto ly = [&] { return int(m.g().read_byte(REG_LY)); };
        for (int guard = 0; !(ly() == 20 && mode() == 0); ++guard) {
            ASSERT_LT(guard, 4 * PPU::FRAME_CYCLES);
            m.step();
        }
        set_hdma(m.g(), 0xC000, 0x8000);
        m.g().write_byte(REG_HDMA5, 0x81);  // two blocks
        m.step();
        ASSERT_EQ(ly(), 20);
        EXPECT_EQ(m.g().vram[15], u8(0x50 + 15));
        EXPECT_EQ(m.g().vram[16], 0x00);
        EXPECT_EQ(m.g().read_byte(REG_HDMA5), 0x00);
    }
}

TEST(VramDma, CancelLeavesTheRemainingLengthReadable) {
    DmaMachine m("cgbE");
    m.g().ppu.lcd_enabled = true;
    m.g().ppu.mode = 3;  // not in HBlank: nothing is copied at the start
    set_hdma(m.g(), 0xC000, 0x8000);
    m.g().write_byte(REG_HDMA5, 0x83);
    EXPECT_FALSE(m.g().cpu.vram_dma_due);
    m.g().write_byte(REG_HDMA5, 0x05);
    EXPECT_EQ(m.g().read_byte(REG_HDMA5), 0x85);
    EXPECT_FALSE(m.g().dma.hblank_dma_active);
}

// A source that does not answer the transfer gives it the last byte on the
// CPU's bus: the opcode the CPU fetched as the burst took over, the one after
// the HDMA5 write for a general transfer or for an HBlank block that goes at
// once (LCD off), the one at which the CPU stands for a block that waits for
// an HBlank. Video RAM, being written, keeps it on the data lines for a
// burst's first two reads and then reads FF; above DFFF an HBlank block reads
// it throughout. Here INC B follows the HDMA5 write, then a run of INC C.
TEST(VramDma, SourcesThatDoNotAnswerGiveTheCpusLastByte) {
    constexpr u8 INC_B = 0x04, INC_C = 0x0C;
    struct Row {
        const char* model;
        u16 source;
        u8 hdma5;
        bool lcd_on;
        u8 bus;  // the byte the bursts start with
        int kept;  // reads of a burst that see it (16: all)
        int bytes;  // copied
    };
    const Row rows[] = {
        {"cgbE", 0x8000, 0x01, false, INC_B, 2, 32}, {"agb0", 0x9000, 0x01, false, INC_B, 2, 32},
        {"cgbE", 0x8000, 0x81, false, INC_B, 2, 16}, {"cgbE", 0x8800, 0x81, true, INC_C, 2, 32},
        {"cgbE", 0xE000, 0x81, false, INC_B, 16, 16}, {"cgbE", 0xF000, 0x81, true, INC_C, 16, 32},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.model << " " << std::hex << r.source << " " << int(r.hdma5));
        // HDMA source and 9800 as destination; with the LCD on, wait for LY 10
        // (mode 2: an HBlank block waits); start
        const u8 ly = r.lcd_on ? 10 : 0;
        std::vector<u8> program = {0x3E, u8(r.source >> 8), 0xE0, 0x51, 0x3E, u8(r.source), 0xE0, 0x52, 0x3E, 0x98,
                                   0xE0, 0x53, 0xAF, 0xE0, 0x54, 0xF0, 0x44, 0xFE, ly,   0x20, 0xFA, 0x3E, r.hdma5,
                                   0xE0, 0x55, INC_B};
        program.insert(program.end(), 300, INC_C);
        program.insert(program.end(), {JR_SELF[0], JR_SELF[1]});
        TestMachine m(program_rom(program), r.model);
        GB& gb = *m.gb;
        if (!r.lcd_on) gb.write_byte(REG_LCDC, 0x00);
        for (int i = 0; i < 0x2000; ++i) gb.vram[size_t(i)] = u8(0x80 + i);  // never what the transfer copies
        const u16 loop = u16(0x0150 + program.size() - 2);
        ASSERT_TRUE(m.step_to(loop, 4 * PPU::FRAME_CYCLES));
        const bool general = !(r.hdma5 & 0x80);
        for (int i = 0; i < 48; ++i) {
            const int in_burst = general ? i : i % 16;
            const u8 copied = in_burst < r.kept ? r.bus : 0xFF;
            EXPECT_EQ(gb.vram[size_t(0x1800 + i)], i < r.bytes ? copied : u8(0x80 + 0x1800 + i)) << i;
        }
    }
}
// HBlanks that come while the CPU's clock is stopped, in the speed-switch
// pause or in STOP, copy no block and leave none pending: the transfer goes on
// at the first HBlank after it. The transfer is started in the vertical blank
// (no block goes then), and STOP comes j M-cycles later, still in it, so that
// the end of the pause sweeps across a whole line of the next frame. HDMA5
// read first thing after the pause, or after a STOP that a key ends, shows
// all four blocks left.
TEST(VramDma, HblankTransferCopiesNothingWhileTheCpuClockIsStopped) {
    enum Kind { SwitchToDouble, SwitchToSingle, Stop };
    for (Kind kind : {SwitchToDouble, SwitchToSingle, Stop}) {
        for (int j = 0; j < 114; ++j) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " j " << j);
            std::vector<u8> program;
            if (kind == SwitchToSingle) program = {0x3E, 0x01, 0xE0, 0x4D, STOP, 0x00};
            if (kind == Stop)
                program.insert(program.end(), {0x3E, 0x20, 0xE0, 0x00});  // P1: directions
            else
                program.insert(program.end(), {0x3E, 0x01, 0xE0, 0x4D});  // KEY1 = 1
            // IE = 0; wait for LY 144; HDMA from C000 to 8000, four HBlank blocks
            program.insert(program.end(), {0xAF, 0xE0, 0xFF, 0xF0, 0x44, 0xFE, 0x90, 0x20, 0xFA, 0x3E, 0xC0, 0xE0,
                                           0x51, 0xAF, 0xE0, 0x52, 0x3E, 0x80, 0xE0, 0x53, 0xAF, 0xE0, 0x54, 0x3E,
                                           0x83, 0xE0, 0x55});
            program.insert(program.end(), size_t(j), NOP);
            // STOP; LDH A,(HDMA5); LD B,A; JR -2
            program.insert(program.end(), {STOP, 0x00, 0xF0, 0x55, 0x47, JR_SELF[0], JR_SELF[1]});
            TestMachine m(program_rom(program), "cgbE");
            GB& gb = *m.gb;
            HeldButtons host;
            gb.host = &host;
            const u16 loop = u16(0x0150 + program.size() - 2);
            int stopped_steps = 0;
            for (int guard = 0; gb.cpu.pc != loop; ++guard) {
                ASSERT_LT(guard, 100000);
                if (gb.cpu.stopped && ++stopped_steps == 30000) {
                    host.buttons = JOYPAD_RIGHT;
                    gb.joypad.read_p1();  // as at a frame's end
                }
                m.step();
            }
            ASSERT_EQ(gb.double_speed, kind == SwitchToDouble);
            EXPECT_EQ(gb.cpu.b(), 0x03);
            for (int i = 0; i < PPU::FRAME_CYCLES / 4; ++i) m.step();
            EXPECT_EQ(gb.read_byte(REG_HDMA5), 0xFF) << "the blocks go in the HBlanks after it";
        }
    }
}

// Switching the LCD off while an HBlank transfer is under way copies one
// block at once: HDMA5 read right after shows one block less (the last one:
// the transfer is done), whatever point of the frame and of the transfer it
// is switched off at. A transfer already done copies nothing more. Four
// blocks are started at LY 150; lines 0, 1, ... each copy one in their HBlank.
TEST(VramDma, SwitchingTheLcdOffCopiesABlockAtOnce) {
    struct Row {
        int ly;    // the LCD is switched off on this line
        int mode;  // once STAT shows this mode (-1: as soon as the line is there)
        int blocks_before;
    };
    const Row rows[] = {{150, -1, 0}, {0, 2, 0}, {1, 3, 1}, {1, 0, 2}, {2, 2, 2}, {2, 0, 3}, {5, 2, 4}};
    auto wait_ly = [](std::vector<u8>& p, int ly) { p.insert(p.end(), {0xF0, 0x44, 0xFE, u8(ly), 0x20, 0xFA}); };
    for (bool double_speed : {false, true}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(testing::Message() << (double_speed ? "double" : "single") << " LY " << r.ly << " mode "
                                            << r.mode);
            std::vector<u8> program;
            if (double_speed) program = {0x3E, 0x01, 0xE0, 0x4D, STOP, 0x00};
            wait_ly(program, 150);
            // HDMA from C000 to 8800, four HBlank blocks
            program.insert(program.end(), {0x3E, 0xC0, 0xE0, 0x51, 0xAF, 0xE0, 0x52, 0x3E, 0x88, 0xE0, 0x53, 0xAF,
                                           0xE0, 0x54, 0x3E, 0x83, 0xE0, 0x55});
            wait_ly(program, r.ly);
            // LDH A,(STAT); AND 3; CP mode; JR NZ,-8
            if (r.mode >= 0) program.insert(program.end(), {0xF0, 0x41, 0xE6, 0x03, 0xFE, u8(r.mode), 0x20, 0xF8});
            // XOR A; LDH (LCDC),A; LDH A,(HDMA5); LD B,A; JR -2
            program.insert(program.end(), {0xAF, 0xE0, 0x40, 0xF0, 0x55, 0x47, JR_SELF[0], JR_SELF[1]});
            TestMachine m(program_rom(program), "cgbE");
            GB& gb = *m.gb;
            for (int i = 0; i < 0x100; ++i) gb.wram[size_t(i)] = u8(0x40 + i);
            const u16 loop = u16(0x0150 + program.size() - 2);
            ASSERT_TRUE(m.step_to(loop, 4 * PPU::FRAME_CYCLES));
            const int copied = std::min(r.blocks_before + 1, 4);
            EXPECT_EQ(gb.cpu.b(), copied == 4 ? 0xFF : u8(3 - copied));
            int in_vram = 0;
            while (in_vram < 64 && gb.vram[size_t(0x0800 + in_vram)] == u8(0x40 + in_vram)) ++in_vram;
            EXPECT_EQ(in_vram, 16 * copied) << "bytes copied";
        }
    }
}
