#pragma once
#include "core/types.h"

class GB;

inline constexpr u16 REG_DIV = 0xFF04;
inline constexpr u16 REG_TIMA = 0xFF05;
inline constexpr u16 REG_TMA = 0xFF06;
inline constexpr u16 REG_TAC = 0xFF07;

// DIV/TIMA timer. The 16-bit internal divider is never counted: it is the
// CPU clock minus a base cycle, so DIV costs a subtraction and the unit only
// has work at the falling edges of TIMA's input and at the reload after an
// overflow, which it schedules as the CPU-clock timer event.
//
// TIMA's input is the divider bit TAC selects, gated by TAC's enable bit.
// Whatever makes that input fall (the divider counting, a DIV write resetting
// the divider, a TAC write changing the selection or the enable) is the same
// edge, and an overflow it causes runs the same sequence: in the M-cycle of
// the overflow (A) TIMA reads 00, in the next one (B) TMA is copied into TIMA
// and the interrupt is requested.
class Timer {
public:
    void register_read_write_handlers(GB* machine);
    void reset();
    void set_boot_rom_values();
    // The timer event: an edge of TIMA's input, the reload, or both.
    void update();
    u8 read_div() const;
    void write_div(u8 value);
    void write_tima(u8 value);
    void write_tma(u8 value);
    // The divider reset that a CGB speed switch performs at its start. The
    // divider then counts on through the switch; `head_start` cycles are
    // counted as already elapsed (see CPU::op_stop).
    void reset_divider_for_speed_switch(u32 head_start);
    void write_tac(u8 value);
    // CPU-clock cycle of the next falling edge of `bit` of the divider.
    u64 get_bit_reset_cycle(u16 bit) const;
    u16 counter() const;
    // An overflow has happened and its reload (cycle B) is still to come.
    bool reload_pending() const { return reload_cycle != NEVER && now() < reload_cycle; }

    template <class Archive>
    void serialize(Archive& ar) {
        ar(div_base_cycle, tima, tma, tac);
    }
    // Beyond the four fields above a save state holds the reload of the last
    // overflow; the input bit follows from TAC (see derive_input_bit).
    template <class Archive>
    void serialize_extension(Archive& ar) {
        ar(reload_cycle);
    }
    // TIMA's input bit as TAC selects it, after a save state has set TAC.
    void derive_input_bit();

    // CPU-clock cycle of the last overflow's reload (its cycle B): ahead of
    // the clock while it is pending, behind it once done; NEVER after a TIMA
    // write in cycle A has cancelled it, or before any overflow.
    u64 reload_cycle = NEVER;
    u16 tima_input_bit = 0;  // divider bit whose falling edge clocks TIMA; 0 = off
    GB* gb = nullptr;
    u64 div_base_cycle = 0;
    u8 tima = 0;
    u8 tma = 0;
    u8 tac = 0;

private:
    u64 now() const;
    void schedule(u64 cycle);
    // The next event: the pending reload or the input's next falling edge.
    void schedule_next_event();
    // A falling edge of TIMA's input, at the current cycle: at an event, and
    // from a register write (DIV, TAC, a speed switch's divider reset).
    void clock_tima();
    void clock_tima_at_write();
    // The M-cycle of a reload (cycle B): TIMA is being loaded from TMA.
    bool in_reload_cycle() const;
    // The divider bits that a speed switch's reset finds high (see timer.cpp).
    u16 counter_seen_by_speed_switch() const;
    void restart_divider(u16 old_counter, u64 base);
    // After a divider restart from `old`: the edge it makes, the next events.
    void divider_reset_edges(u16 old);
};
