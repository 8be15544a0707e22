#pragma once
#include "core/random_source.h"
#include "core/types.h"

class GB;

inline constexpr u16 REG_P1 = 0xFF00;

// Joypad state byte bits (1 = pressed), as the host reports them.
inline constexpr u8 JOYPAD_RIGHT = 0x01;
inline constexpr u8 JOYPAD_LEFT = 0x02;
inline constexpr u8 JOYPAD_UP = 0x04;
inline constexpr u8 JOYPAD_DOWN = 0x08;
inline constexpr u8 JOYPAD_A = 0x10;
inline constexpr u8 JOYPAD_B = 0x20;
inline constexpr u8 JOYPAD_SELECT = 0x40;
inline constexpr u8 JOYPAD_START = 0x80;

// M-cycles from a P1 write that pulls an input line low to its joypad
// interrupt request. Hardware puts the request 2 to 6 M-cycles after the
// write and narrows it no further.
inline constexpr int P1_WRITE_REQUEST_MCYCLES = 4;

// The P1 register (FF00) and the joypad interrupt.
//
// P1 is computed whenever it is read: bits 4 and 5 are the select lines the
// program wrote (0 = group selected), bits 0-3 the four input lines, pulled
// low by every pressed key of a selected group. Each computation takes the
// host's button state (or the recorded one while replaying) and records
// changes into the machine's input record.
//
// The joypad interrupt comes by two paths. A P1 write that selects a group
// in which a key is held pulls that line low, and the falling edge requests
// the interrupt P1_WRITE_REQUEST_MCYCLES later, as a CPU-clock event. A key
// the player presses or releases (the lines changing under unchanged select
// lines) is seen at the next look at the buttons, which arms the interrupt
// to fire a pseudo-random number of picture-unit line starts later.
class Joypad {
public:
    void register_read_write_handlers(GB* machine);
    void reset();
    void set_boot_rom_values();
    // Computes P1 from the current button state; records input changes and
    // arms the interrupt.
    u8 read_p1();
    // Moves the select lines; a line this pulls low requests the interrupt.
    void write_p1(u8 value);
    // The CPU-clock event write_p1 scheduled.
    void request_from_falling_line();
    // The same steps as read_p1.
    u8 check_for_state_change();
    // P1 as a read would show it with the buttons last seen, recording and
    // arming nothing (the debugger's view).
    u8 peek_p1() const;
    // Called by the picture unit at the start of lines 1-144 and 153.
    void check_for_interrupt_trigger();
    // P1 for a button state, with the select lines last written.
    u8 lines_for(u8 buttons) const;

    template <class Archive>
    void serialize(Archive& ar) {
        ar(p1, last_p1_value, interrupt_pending, interrupt_delay);
    }

    // Everything a save state holds beyond the four register fields.
    template <class Archive>
    void serialize_extension(Archive& ar) {
        ar(random);
    }

    GB* gb = nullptr;
    u8 p1 = 0;              // last byte written to FF00, all eight bits
    u8 last_p1_value = 0;   // P1 as the previous computation saw it
    u8 interrupt_pending = 0;
    i32 interrupt_delay = 0;  // checks left before an armed interrupt fires
    // Draws each armed interrupt's delay; restarted by every reset.
    RandomSource random;

private:
    u8 current_buttons();
    // read_p1's steps for a button state already taken from the host.
    u8 look_at(u8 buttons);
};
