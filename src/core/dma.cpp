#include "core/dma.h"

#include "core/gb.h"
#include "cpu/cpu_inline.h"

void DMA::register_read_write_handlers(GB* machine) {
    machine->add_io_handlers_for_address(REG_DMA - 0xFF00, [this] { return oam_dma_register; },
                                         [this](u8 v) { write_oam_dma(v); });
    if (!machine->is_cgb) return;
    auto open_bus = [] { return u8(0xFF); };
    machine->add_io_handlers_for_address(REG_HDMA1 - 0xFF00, open_bus,
                                         [this](u8 v) { hdma_source = u16((hdma_source & 0x00FF) | (v << 8)); });
    machine->add_io_handlers_for_address(REG_HDMA2 - 0xFF00, open_bus,
                                         [this](u8 v) { hdma_source = u16((hdma_source & 0xFF00) | (v & 0xF0)); });
    machine->add_io_handlers_for_address(REG_HDMA3 - 0xFF00, open_bus, [this](u8 v) {
        hdma_destination = u16((hdma_destination & 0x00FF) | ((0x80 | (v & 0x1F)) << 8));
    });
    machine->add_io_handlers_for_address(REG_HDMA4 - 0xFF00, open_bus, [this](u8 v) {
        hdma_destination = u16((hdma_destination & 0xFF00) | (v & 0xF0));
    });
    machine->add_io_handlers_for_address(REG_HDMA5 - 0xFF00, [this] { return read_hdma5(); },
                                         [this](u8 v) { write_hdma5(v); });
}

void DMA::reset() {
    hdma_source = 0x0000;
    hdma_destination = 0x8000;
    hdma_bytes_left = 0;
    hblank_dma_active = false;
    general_dma_bytes = 0;
    oam_dma_bytes_left = 0;
    oam_dma_register = 0xFF;
    oam_dma_bus_state = OAM_DMA_IDLE;
    oam_dma_held_step = 0;
}

// ---------------------------------------------------------------------------
// OAM DMA

i32 DMA::bus_state_for(u16 source) const {
    if (source >= 0x8000 && source < 0xA000) return OAM_DMA_VRAM;
    if (source >= 0xFF00) return OAM_DMA_HIGH;
    if (source >= 0xFE00) return OAM_DMA_OAM;
    if (gb->is_dmg) return OAM_DMA_DMG_EXTERNAL;
    if (source < 0xC000) return OAM_DMA_CGB_EXTERNAL;
    if (source < 0xE000) return OAM_DMA_CGB_WRAM;
    return OAM_DMA_CGB_ECHO;
}

void DMA::write_oam_dma(u8 value) {
    oam_dma_bytes_left = 160;
    oam_dma_destination = 0xFE00;
    oam_dma_register = value;
    // The DMG cannot reach FE00-FFFF as a source; those pages come from WRAM.
    if (gb->is_dmg && value > 0xFD) value = u8(value - 0x20);
    oam_dma_started = false;
    oam_dma_source = u16(value << 8);
    gb->cpu.set_next_oam_dma_cycle(gb->cpu.cpu_cycles + 8);
}

void DMA::read_next_oam_byte() {
    oam_dma_byte = gb->read_byte_unrestricted(oam_dma_source);
    oam_dma_source = u16(oam_dma_source + 1);
    gb->cpu.set_next_oam_dma_cycle(gb->cpu.cpu_cycles + 4);
}

void DMA::handle_oam_dma_transfer() {
    CPU& cpu = gb->cpu;
    if (cpu.clock_stopped()) {
        // The DMA runs on the CPU's clock: the step waits for it.
        oam_dma_held_step = i32(cpu.cpu_cycles - cpu.clock_stop_cycle);
        cpu.set_next_oam_dma_cycle(NEVER);
        return;
    }
    if (!oam_dma_started) {
        oam_dma_bus_state = bus_state_for(oam_dma_source);
        oam_dma_started = true;
        read_next_oam_byte();
        return;
    }
    gb->ppu.oam_dma_write((oam_dma_destination - 0xFE00) & 0xFF, oam_dma_byte);
    --oam_dma_bytes_left;
    oam_dma_destination = u16(oam_dma_destination + 1);
    if (oam_dma_bytes_left <= 0) {
        oam_dma_bus_state = OAM_DMA_IDLE;
        gb->cpu.set_next_oam_dma_cycle(NEVER);
        return;
    }
    read_next_oam_byte();
}

// The CPU's clock runs again from cycle `from`: a held step comes as far
// after that as it was due after the stop, at once if that is now.
void DMA::resume_oam_dma(u64 from) {
    if (oam_dma_held_step == 0) return;
    const u64 due = from + u64(oam_dma_held_step);
    oam_dma_held_step = 0;
    if (due > gb->cpu.cpu_cycles)
        gb->cpu.set_next_oam_dma_cycle(due);
    else
        handle_oam_dma_transfer();
}

// ---------------------------------------------------------------------------
// Video-RAM DMA (CGB)

u8 DMA::read_hdma5() const {
    return u8(((hdma_bytes_left >> 4) - 1) | (hblank_dma_active ? 0x00 : 0x80));
}

void DMA::copy_vram_byte(u8 value) {
    gb->write_byte(hdma_destination, value);
    hdma_destination = u16(hdma_destination + 1);
    if (hdma_destination > 0x9FFF) hdma_destination = u16(hdma_destination - 0x2000);
}

void DMA::write_hdma5(u8 value) {
    if (value & 0x80) {
        hblank_dma_active = true;
        hdma_bytes_left = ((value & 0x7F) + 1) * 16;
        if (!gb->ppu.lcd_enabled || gb->ppu.mode == 0) gb->cpu.vram_dma_due = true;
        return;
    }
    if (hblank_dma_active) {
        hblank_dma_active = false;
        hdma_bytes_left = ((value + 1) & 0xFF) * 16;
        return;
    }
    // General DMA: every block goes in one burst as the CPU fetches its next
    // opcode, and the CPU is stalled until it is done.
    general_dma_bytes = ((value + 1) & 0xFF) * 16;
    gb->cpu.vram_dma_due = true;
}

// Switching the LCD off with an HBlank transfer under way copies one block
// at once, as the start of a transfer with the LCD off does.
void DMA::lcd_switched_off() {
    if (hblank_dma_active) gb->cpu.vram_dma_due = true;
}

void DMA::run_due_burst() {
    if (general_dma_bytes > 0) {
        const int count = general_dma_bytes;
        general_dma_bytes = 0;
        copy_burst(count, false);
        return;
    }
    if (!hblank_dma_active) return;
    copy_burst(16, true);
    hdma_bytes_left -= 16;
    if (hdma_bytes_left <= 0) hblank_dma_active = false;
}

// A burst of the transfer: a general transfer's whole length, or one HBlank
// block. The CPU fetches its next opcode, then stalls while the bytes go, two
// base-clock cycles each (and fetches that opcode again after). The opcode is
// the last byte on the CPU's bus as the burst begins.
void DMA::copy_burst(int count, bool hblank) {
    CPU& cpu = gb->cpu;
    cpu.tick();
    const u8 bus = gb->read_byte(cpu.pc);
    for (int i = 0; i < count; ++i) {
        cpu.t_cycle_4mhz();
        const u8 byte = read_source(i, bus, hblank);
        hdma_source = u16(hdma_source + 1);
        cpu.t_cycle_4mhz();
        copy_vram_byte(byte);
    }
}

// Video RAM, which the transfer writes, does not answer its reads: the data
// lines keep the CPU's last byte for the burst's first two reads and read FF
// after. An HBlank block from above DFFF reads the CPU's last byte throughout.
u8 DMA::read_source(int index, u8 bus, bool hblank) {
    if ((hdma_source & 0xE000) == 0x8000) return index < 2 ? bus : 0xFF;
    if (hblank && hdma_source > 0xDFFF) return bus;
    return gb->read_byte(hdma_source);
}
