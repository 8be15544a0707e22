/*
 * Turns the debug command-line options into a DebugOutputs record and, after a run, writes what
 * that record asks for. The caller passes each argument to parse_debug_option, which either
 * consumes it or leaves it for other parsers. Once the run ends, write_debug_outputs uses the
 * machine's disassembler and cartridge. It prints the listing first, then writes the RAM file,
 * then the symbol file, and it stops at the first failure.
 */
#include "debug_tools.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "debug/disassembler.h"

namespace romtest {

namespace {

// Accepts an optional 0x or 0X prefix and then one to four hex digits: "0x1A2B" gives 0x1A2B,
// while "12345" and "0x" are refused. On failure `out` is left unchanged.
bool parse_hex_address(const std::string& text, u16& out) {
    std::string digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
    if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    out = u16(std::strtoul(digits.c_str(), nullptr, 16));
    return true;
}

}  // namespace

const char* debug_options_usage() {
    return "  --write-sym   after the run, write the symbol file beside the ROM (what W does in the program)\n"
           "  --disasm WHERE  after the run, print a disassembly listing with labels around WHERE: pc (the\n"
           "                final PC) or a hex address, in the banks mapped then\n"
           "  --disasm-rows N  rows of that listing (default 24)\n"
           "  --ram-out FILE  after the run, write the cartridge RAM to FILE (to set beside a dump)\n";
}

// Returns 1 when the argument is consumed, -1 with `error` set, and 0 when the argument is not a
// debug option. The `value` lambda moves `i` past the option's value only when there is a next
// argument; otherwise it yields null.
int parse_debug_option(int argc, char** argv, int& i, DebugOutputs& outputs, std::string& error) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--write-sym") {
        outputs.write_symbol_file = true;
        return 1;
    }
    if (arg == "--disasm") {
        const char* v = value();
        // A missing value becomes the empty string, which parse_hex_address refuses, so the error
        // message shows "".
        const std::string where = v ? v : "";
        outputs.listing = true;
        outputs.listing_at_pc = where == "pc";
        if (outputs.listing_at_pc || parse_hex_address(where, outputs.listing_address)) return 1;
        error = "--disasm needs pc or a hex address, not \"" + where + "\"";
        return -1;
    }
    if (arg == "--ram-out") {
        const char* v = value();
        if (!v || !*v) {
            error = "--ram-out needs a file name";
            return -1;
        }
        outputs.ram_file = v;
        return 1;
    }
    if (arg == "--disasm-rows") {
        const char* v = value();
        char* end = nullptr;
        // The `end` check refuses trailing text such as "24x", and only values from 1 to 0x20000
        // pass.
        const long rows = v ? std::strtol(v, &end, 10) : 0;
        if (!v || *end != '\0' || rows < 1 || rows > 0x20000) {
            error = "--disasm-rows needs a positive number";
            return -1;
        }
        outputs.listing_rows = int(rows);
        return 1;
    }
    return 0;
}

void load_symbols(GB& gb) { gb.disassembler.load_symbol_file(); }

std::string listing_around(GB& gb, u16 address, int rows) {
    Disassembler& d = gb.disassembler;
    const std::vector<int> layout = d.get_instruction_addresses();
    // The instruction row that holds the address (an address inside an
    // instruction belongs to the row of its first byte).
    size_t at = 0;
    // Rows above 0xFFFF never choose or end the search. If the address comes before every row,
    // `at` stays 0.
    for (size_t r = 0; r < layout.size(); ++r) {
        if (layout[r] > 0xFFFF) continue;
        if (layout[r] > address) break;
        at = r;
    }
    // The target sits a quarter of the way down. For example, 24 rows with the target at row 100
    // list rows 94 to 117; near the top the start clamps to 0.
    const size_t first = at >= size_t(rows / 4) ? at - size_t(rows / 4) : 0;
    const size_t last = std::min(layout.size(), first + size_t(rows));
    const u16 pc = gb.get_pc();
    std::string text;
    for (size_t r = first; r < last; ++r) {
        const int row = layout[r];
        if (row >= LISTING_LABEL_ROW) {
            text += d.symbols[size_t(row - LISTING_LABEL_ROW)]->name + ":\n";
        } else if (row == LISTING_SEPARATOR_ROW) {
            text += "\n";
        } else {
            std::string line = d.disassemble_instruction_at(row, d.get_instruction_length_at_address(row, true));
            // The row at the current PC gets "->" in its first two characters.
            if (row == pc) line.replace(0, 2, "->");
            text += line + "\n";
        }
    }
    return text;
}

bool write_debug_outputs(GB& gb, const DebugOutputs& outputs, std::string& error) {
    if (outputs.listing) {
        const u16 address = outputs.listing_at_pc ? gb.get_pc() : outputs.listing_address;
        std::cout << listing_around(gb, address, outputs.listing_rows) << std::flush;
    }
    if (!outputs.ram_file.empty()) {
        const Cartridge& cart = gb.cartridge;
        std::ofstream out(outputs.ram_file, std::ios::binary | std::ios::trunc);
        // A cartridge without RAM still leaves an empty, truncated file.
        if (cart.ram) out.write(reinterpret_cast<const char*>(cart.ram.get()), std::streamsize(cart.ram_size));
        // A failed open also sets the stream's failbit, so it is reported here as well.
        if (!out.flush()) {
            error = "cannot write " + outputs.ram_file;
            return false;
        }
    }
    if (outputs.write_symbol_file) {
        std::string backup;
        // `backup` receives the name the earlier symbol file was kept under, or stays empty.
        if (!gb.cartridge.write_symbol_file(&backup)) {
            error = "symbol file not written: " + gb.cartridge.get_sym_file_path();
            return false;
        }
        std::cout << "symbol file written: " << gb.cartridge.get_sym_file_path();
        if (!backup.empty()) std::cout << " (the old one kept as " << backup << ")";
        std::cout << std::endl;
    }
    return true;
}

}  // namespace romtest
