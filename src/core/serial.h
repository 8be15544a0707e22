#pragma once
#include <vector>

#include "core/types.h"

class GB;

inline constexpr u16 REG_SB = 0xFF01;
inline constexpr u16 REG_SC = 0xFF02;

// Serial port with no link partner: every bit shifted in is 1. With the
// internal clock a transfer takes 16 ticks, one at each falling edge of a
// divider bit: bit 7, or in CGB mode with SC bit 1 set, bit 2. The serial
// clock line changes at every tick: a bit goes out at one tick and the next
// tick shifts one in, so SB moves on the even ticks and the interrupt comes
// with the 16th. With the external clock a transfer never progresses.
class Serial {
public:
    void register_read_write_handlers(GB* machine);
    void reset();
    u8 read_sc() const;
    void write_sc(u8 value);
    // The serial event: one tick of the clock.
    void handle_transfer();
    // After a divider reset from the count `old` (a DIV write, a speed
    // switch's reset): the reset drops the clock's bit, and with it the
    // clock, if it was high.
    void divider_restarted(u16 old);
    // Writes every byte whose transfer was started to "serial-log.bin".
    void write_log() const;

    template <class Archive>
    void serialize(Archive& ar) {
        ar(sb, sc, ticks_left);
    }

    static constexpr i32 TICKS_PER_TRANSFER = 16;

    GB* gb = nullptr;
    u8 sb = 0;
    u8 sc = 0x7E;
    // Ticks of the transfer under way still to come (0 to 16).
    i32 ticks_left = 0;
    std::vector<u8> sent_bytes;

private:
    // The divider bit that clocks an internal transfer.
    u16 clock_bit() const;
    bool clocking() const;
    void tick();
    void schedule_next_tick();
};
