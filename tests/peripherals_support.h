#pragma once
// Helpers for driving the on-board peripherals: without running code (time
// advanced one M-cycle at a time, registers reached through the bus), or with
// a probe program whose accesses fall on cycles the program's timing fixes.
#include <initializer_list>
#include <stdexcept>
#include <vector>

#include "cpu/cpu_inline.h"
#include "test_machine.h"

// Like every run of the machine, ends with the sound produced up to now.
inline void advance_mcycles(GB& gb, int count) {
    for (int i = 0; i < count; ++i) gb.cpu.tick();
    gb.audio.catch_up_samples();
}

// Moves both clocks to `cycle` with every pending event still in the future.
// Only valid for units whose events are scheduled after this call.
inline void set_clocks(GB& gb, u64 cycle) {
    gb.cpu.cpu_cycles = cycle;
    gb.cpu.cycles_4mhz = cycle;
    gb.audio.clocks_set();
}

inline bool interrupt_requested(GB& gb, u8 mask) { return (gb.read_byte(REG_IF) & mask) != 0; }

// A program run again and again on one machine, each run with its own
// parameters in high RAM (FF80 on): a run starts at PROBE_START and ends at
// the program's closing JR to itself. The ROM is all NOPs where nothing is
// placed, so a jump into an empty stretch idles one M-cycle per byte left
// before the next placed code: slide_entry points HL there.
inline constexpr u16 PROBE_START = 0x0150;

// HL = slide_end - the parameter at FF80+param (clobbers A, DE).
inline std::vector<u8> slide_entry(u8 param, u16 slide_end) {
    return {0xF0, u8(0x80 + param), 0x2F, 0x5F, 0x16, 0xFF, 0x13,  // LDH A,(p); CPL; LD E,A; LD D,FF; INC DE
            0x21, u8(slide_end), u8(slide_end >> 8), 0x19};         // LD HL,slide_end; ADD HL,DE
}

inline std::vector<u8> joined(std::initializer_list<std::vector<u8>> pieces) {
    std::vector<u8> all;
    for (const auto& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
    return all;
}

inline void run_probe(GB& gb, u16 end, std::initializer_list<u8> params) {
    u16 at = 0xFF80;
    for (u8 p : params) gb.write_byte(at++, p);
    gb.cpu.pc = PROBE_START;
    if (!run_to_pc(gb, end, 100000)) throw std::runtime_error("probe program never reached its end");
}

// A model of each family, the CGB also in double speed.
struct FamilyRun {
    const char* model;
    bool double_speed;
};
inline constexpr FamilyRun FAMILY_RUNS[] = {
    {"dmgB", false}, {"mgb", false}, {"cgbE", false}, {"cgbE", true}, {"agb0", false}};

// A cartridge whose entry point jumps to the probe program, in the speed the
// run asks for: a colour one (CGB mode on a CGB) unless `cgb_flag` says not.
inline TestMachine probe_machine(RomImage rom, const FamilyRun& run, u8 cgb_flag = 0x80) {
    rom.place(0x0100, {0xC3, u8(PROBE_START), u8(PROBE_START >> 8)}).cgb_flag(cgb_flag);
    TestMachine m(rom, run.model);
    if (run.double_speed) m.gb->set_double_speed(true);
    return m;
}
