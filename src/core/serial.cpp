#include "core/serial.h"

#include <fstream>

#include "core/gb.h"

namespace {
constexpr u8 SC_START = 0x80;
constexpr u8 SC_FAST_CLOCK = 0x02;
constexpr u8 SC_INTERNAL_CLOCK = 0x01;
// SC bits that read 1 whatever was written: in DMG mode, and in CGB mode,
// where bit 1 selects the clock.
constexpr u8 SC_FIXED_ONES[2] = {0x7E, 0x7C};
// Divider bit whose falling edges clock an internal transfer: every 256
// cycles, and with the fast clock (CGB mode, SC bit 1) every 8.
constexpr u16 CLOCK_BIT[2] = {0x0080, 0x0004};
}  // namespace

void Serial::register_read_write_handlers(GB* machine) {
    machine->add_io_handlers_for_address(REG_SB - 0xFF00, [this] { return sb; }, [this](u8 v) { sb = v; });
    machine->add_io_handlers_for_address(REG_SC - 0xFF00, [this] { return read_sc(); },
                                         [this](u8 v) { write_sc(v); });
}

void Serial::reset() {
    sb = 0x00;
    sc = 0x7E;
    ticks_left = 0;
    sent_bytes.clear();
    // The CPU's own reset recomputes its event minimum afterwards.
    gb->cpu.next_serial_cycle = NEVER;
}

u8 Serial::read_sc() const { return u8(sc | SC_FIXED_ONES[gb->cgb_mode()]); }

u16 Serial::clock_bit() const { return CLOCK_BIT[gb->cgb_mode() && (sc & SC_FAST_CLOCK)]; }

bool Serial::clocking() const { return ticks_left != 0 && (sc & SC_INTERNAL_CLOCK); }

void Serial::schedule_next_tick() {
    gb->cpu.set_next_serial_transfer_cycle(clocking() ? gb->timer.get_bit_reset_cycle(clock_bit()) : NEVER);
}

void Serial::write_sc(u8 value) {
    const u16 count = gb->timer.counter();
    const bool clock_was_high = (count & clock_bit()) != 0;
    if (value & SC_START) {
        ticks_left = TICKS_PER_TRANSFER;
        sent_bytes.push_back(sb);
    }
    sc = value;
    // The clock select is a multiplexer in front of the tick counter: a write
    // that moves it from a divider bit that is high to one that is low makes
    // its output fall, and a transfer that runs after the write (started by
    // it or not) takes that as a tick.
    if (clock_was_high && clocking() && !(count & clock_bit())) tick();
    schedule_next_tick();
}

void Serial::tick() {
    --ticks_left;
    if (ticks_left % 2 == 0) sb = u8((sb << 1) | 1);  // no partner: ones shift in
    if (ticks_left == 0) {
        sc &= u8(~SC_START);
        gb->cpu.flag_interrupt(INT_SERIAL);
    }
}

void Serial::handle_transfer() {
    // With nothing to shift (only reachable through a restored state) the
    // event is dropped rather than left due forever.
    if (ticks_left != 0) tick();
    schedule_next_tick();
}

void Serial::divider_restarted(u16 old) {
    if (clocking() && (old & clock_bit())) tick();
    schedule_next_tick();
}

void Serial::write_log() const {
    std::ofstream file("serial-log.bin", std::ios::binary | std::ios::trunc);
    if (!file) return;
    file.write(reinterpret_cast<const char*>(sent_bytes.data()), std::streamsize(sent_bytes.size()));
}
