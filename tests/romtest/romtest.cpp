/*
 * Judges a test ROM run: it parses the expectation, press and patch options, compares the screen
 * or the cartridge RAM with reference files, and drives the machine in Runner. run steps one
 * instruction at a time and counts frames from the picture unit or from elapsed cycles. It asks
 * the expectation's judge after every instruction, does the RAM check, snapshots and state round
 * trips at each new frame, and stops early when stuck_reason finds the CPU unable to go on. The
 * runner keeps the ScreenCapture's frame counter current, which decides which scripted presses the
 * machine reads. After the judged run, check_round_trips replays an uninterrupted twin to the same
 * cycle and compares the two.
 */
#include "romtest.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cartridge/file_io.h"

namespace romtest {

namespace {

// A JR or JP that leaves PC where it started, with interrupts off, is taken by stuck_reason as an
// endless loop.
constexpr u8 OPCODE_JR = 0x18;
constexpr u8 OPCODE_JP = 0xC3;

// Blargg's memory-style report in cartridge RAM.
constexpr u8 BLARGG_SIGNATURE[3] = {0xDE, 0xB0, 0x61};
// The status byte holds this value while the test runs; any other status counts only after this
// one has been seen. The report text starts after the status byte and the three signature bytes.
constexpr u8 BLARGG_RUNNING = 0x80;
constexpr int BLARGG_TEXT_OFFSET = 4;

// gbmicrotest's result byte in high RAM.
constexpr u16 HRAM_RESULT = 0xFF82;
// Any value at FF82 other than these two means no result yet.
constexpr u8 HRAM_PASS = 0x01;
constexpr u8 HRAM_FAIL = 0xFF;

// The expected B, C, D, E, H, L in that order, as judge_fibonacci reads them.
constexpr u8 FIBONACCI[6] = {3, 5, 8, 13, 21, 34};

// Only the low byte is printed, so hex2(got >> 8) picks the middle byte of a colour: 0x12AB34 >> 8
// gives "AB".
std::string hex2(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", v & 0xFF);
    return buf;
}

std::string hex4(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFF);
    return buf;
}

// The last non-empty lines of a text, joined with " | ", for a one-line report.
std::string tail_lines(const std::string& text, size_t max_lines) {
    // Both CR and LF end a line and empty lines are dropped, so "\r\n" makes no blank entry;
    // characters outside printable ASCII are left out. With max_lines 2, "a\nb\n\nc" gives "b |
    // c".
    std::vector<std::string> lines;
    std::string current;
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            if (!current.empty()) lines.push_back(current);
            current.clear();
        } else if (c >= 0x20 && c < 0x7F) {
            current += c;
        }
    }
    if (!current.empty()) lines.push_back(current);
    const size_t first = lines.size() > max_lines ? lines.size() - max_lines : 0;
    std::string out;
    for (size_t i = first; i < lines.size(); ++i) {
        if (!out.empty()) out += " | ";
        out += lines[i];
    }
    return out;
}

}  // namespace

// The prefix forms need a non-empty name after the colon, so "image:" alone is unknown.
// "image-frames:" does not start with "image:" and reaches its own branch, which turns
// at_breakpoint off so the picture is judged only at the frame limit.
std::optional<Expectation> parse_expectation(const std::string& text) {
    Expectation e;
    if (text == "serial") {
        e.kind = Kind::Serial;
    } else if (text == "fibonacci") {
        e.kind = Kind::Fibonacci;
    } else if (text == "blargg-ram") {
        e.kind = Kind::BlarggRam;
    } else if (text.rfind("image:", 0) == 0 && text.size() > 6) {
        e.kind = Kind::Image;
        e.reference = text.substr(6);
    } else if (text.rfind("image-frames:", 0) == 0 && text.size() > 13) {
        e.kind = Kind::Image;
        e.reference = text.substr(13);
        e.at_breakpoint = false;
    } else if (text == "hram-result") {
        e.kind = Kind::HramResult;
    } else if (text.rfind("ram:", 0) == 0 && text.size() > 4) {
        e.kind = Kind::RamDump;
        e.reference = text.substr(4);
    } else {
        return std::nullopt;
    }
    return e;
}

// A time-out and an error both give 2, as the usage text states.
int exit_code(Status status) {
    switch (status) {
        case Status::Pass: return 0;
        case Status::Fail: return 1;
        default: return 2;
    }
}

std::string verdict_line(const Verdict& verdict) {
    switch (verdict.status) {
        case Status::Pass: return "PASS";
        case Status::Fail: return "FAIL " + verdict.detail;
        case Status::Timeout: return "TIMEOUT after " + std::to_string(verdict.frames) + " frames";
        default: return "ERROR " + verdict.detail;
    }
}

// ---------------------------------------------------------------------------
// Screen

void ScreenCapture::update_display(const u32* frame_pixels) {
    // Copies one whole frame, pixels.size() values, so frame_pixels must hold at least that many;
    // this copy is what to_rgb, compare_screen and the round-trip check read later.
    std::memcpy(pixels.data(), frame_pixels, pixels.size() * sizeof(u32));
    ++frames_presented;
}

// The buttons of every press held in the current frame are ORed, so overlapping presses combine;
// frame is kept current by the runner's count_frames.
u8 ScreenCapture::get_joypad_state() {
    u8 state = 0;
    for (const Press& p : presses)
        if (p.held_at(frame)) state |= p.buttons;
    return state;
}

// ---------------------------------------------------------------------------
// Scripted presses

namespace {
constexpr const char* BUTTON_NAMES[8] = {"right", "left", "up", "down", "a", "b", "select", "start"};

// Names are matched without regard to case and name k sets bit k, so "A+Start" gives 0x10 | 0x80 =
// 0x90; an empty name, as in "a++b" or with a trailing '+', refuses the whole text.
std::optional<u8> parse_button_names(const std::string& text) {
    u8 state = 0;
    size_t start = 0;
    for (;;) {
        const size_t plus = text.find('+', start);
        std::string name = text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
        const auto* found = std::find(std::begin(BUTTON_NAMES), std::end(BUTTON_NAMES), name);
        if (found == std::end(BUTTON_NAMES)) return std::nullopt;
        state |= u8(1u << (found - std::begin(BUTTON_NAMES)));
        if (plus == std::string::npos) return state;
        start = plus + 1;
    }
}

// An optional 0x prefix, then one or two hex digits: "0x80" and "80" give 0x80, while "0x" and
// "100" are refused.
std::optional<u8> parse_hex_byte(std::string text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text = text.substr(2);
    if (text.empty() || text.size() > 2) return std::nullopt;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 16);
    if (*end != '\0') return std::nullopt;
    return u8(v);
}
}  // namespace

// The frame has at most nine decimal digits, so stoi cannot overflow. Button names are tried
// before hex, so "10:a" presses A (0x10) and "10:b" presses B, not the bytes 0x0A or 0x0B.
std::optional<Press> parse_press(const std::string& text) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    const std::string frame_text = text.substr(0, colon);
    if (frame_text.find_first_not_of("0123456789") != std::string::npos || frame_text.size() > 9) return std::nullopt;
    const std::string buttons = text.substr(colon + 1);
    auto state = parse_button_names(buttons);
    if (!state) state = parse_hex_byte(buttons);
    if (!state) return std::nullopt;
    // The hold length is left to the Press default.
    return Press{std::stoi(frame_text), *state};
}

// The same button syntax without a frame: a press from frame 0 lasting HELD_TO_THE_END.
std::optional<Press> parse_hold(const std::string& text) {
    auto state = parse_button_names(text);
    if (!state) state = parse_hex_byte(text);
    if (!state) return std::nullopt;
    return Press{0, *state, HELD_TO_THE_END};
}

namespace {

// An even, non-zero count of hex digits without prefix: "DEB0" gives {0xDE, 0xB0}, while "D" and
// "" are refused, so a patch is never empty.
std::optional<std::vector<u8>> parse_hex_bytes(const std::string& text) {
    if (text.empty() || text.size() % 2 != 0 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return std::nullopt;
    std::vector<u8> bytes;
    for (size_t i = 0; i < text.size(); i += 2) bytes.push_back(u8(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

}  // namespace

// "150:00:C9" gives offset 0x150, old {00}, new {C9}. The offset has at most six hex digits,
// keeping stoul in range, and old and new must be of equal length; anything after the second colon
// that is not hex, a third colon included, refuses the text.
std::optional<Patch> parse_patch(const std::string& text) {
    const size_t first = text.find(':');
    const size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos) return std::nullopt;
    const std::string offset_text = text.substr(0, first);
    if (offset_text.empty() || offset_text.size() > 6 ||
        offset_text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return std::nullopt;
    auto old_bytes = parse_hex_bytes(text.substr(first + 1, second - first - 1));
    auto new_bytes = parse_hex_bytes(text.substr(second + 1));
    if (!old_bytes || !new_bytes || old_bytes->size() != new_bytes->size()) return std::nullopt;
    return Patch{size_t(std::stoul(offset_text, nullptr, 16)), *old_bytes, *new_bytes};
}

bool apply_patch(std::vector<u8>& image, const Patch& patch, std::string& error) {
    char where[16];
    std::snprintf(where, sizeof where, "%zX", patch.offset);
    // The bound is checked by subtraction, so offset plus length cannot overflow: for a
    // 0x8000-byte image, offset 0x7FFF with two old bytes leaves 1 < 2 and is refused.
    if (patch.offset > image.size() || image.size() - patch.offset < patch.old_bytes.size()) {
        error = std::string("patch at ") + where + " is outside the ROM";
        return false;
    }
    // Nothing is written unless every old byte matches, so a refused patch leaves the image as it
    // was.
    if (!std::equal(patch.old_bytes.begin(), patch.old_bytes.end(), image.begin() + std::ptrdiff_t(patch.offset))) {
        error = std::string("patch at ") + where + ": the ROM holds other bytes there";
        return false;
    }
    std::copy(patch.new_bytes.begin(), patch.new_bytes.end(), image.begin() + std::ptrdiff_t(patch.offset));
    return true;
}

// Each pixel is read as 0xRRGGBB in its low 24 bits, in row order, three bytes per pixel; the top
// byte is dropped.
RgbImage to_rgb(const ScreenCapture& screen) {
    RgbImage image;
    image.width = FRAME_WIDTH;
    image.height = FRAME_HEIGHT;
    image.rgb.resize(size_t(FRAME_WIDTH) * FRAME_HEIGHT * 3);
    for (size_t i = 0; i < screen.pixels.size(); ++i) {
        const u32 p = screen.pixels[i];
        image.rgb[i * 3 + 0] = u8(p >> 16);
        image.rgb[i * 3 + 1] = u8(p >> 8);
        image.rgb[i * 3 + 2] = u8(p);
    }
    return image;
}

// Returns an empty string on a match, otherwise the count of differing pixels and the first one in
// row order, e.g. "... in 3 pixels, first at (10,0): #000000 instead of #FFFFFF". The top byte of
// each screen pixel is masked off before comparing.
std::string compare_screen(const ScreenCapture& screen, const RgbImage& reference) {
    if (reference.width != FRAME_WIDTH || reference.height != FRAME_HEIGHT)
        return "reference is " + std::to_string(reference.width) + "x" + std::to_string(reference.height) +
               ", not 160x144";
    int differing = 0;
    int first_x = -1, first_y = -1;
    u32 got = 0;
    for (int y = 0; y < FRAME_HEIGHT; ++y) {
        for (int x = 0; x < FRAME_WIDTH; ++x) {
            const u32 p = screen.pixels[size_t(y) * FRAME_WIDTH + x] & 0xFFFFFFu;
            const u32 want = u32(reference.r(x, y)) << 16 | u32(reference.g(x, y)) << 8 | reference.b(x, y);
            if (p == want) continue;
            // The post-increment sees 0 only for the first differing pixel, whose place and colour
            // are kept for the message.
            if (differing++ == 0) {
                first_x = x;
                first_y = y;
                got = p;
            }
        }
    }
    if (differing == 0) return {};
    const u32 want = u32(reference.r(first_x, first_y)) << 16 | u32(reference.g(first_x, first_y)) << 8 |
                     reference.b(first_x, first_y);
    return "screen differs from reference in " + std::to_string(differing) + " pixels, first at (" +
           std::to_string(first_x) + "," + std::to_string(first_y) + "): #" + hex2(got >> 16) + hex2(got >> 8) +
           hex2(got) + " instead of #" + hex2(want >> 16) + hex2(want >> 8) + hex2(want);
}

// ---------------------------------------------------------------------------
// Cartridge RAM against a hardware dump

namespace {
// In a hardware dump this four-byte sequence ends the region judged by the marker spans.
constexpr u8 RAM_MARKER[4] = {0x12, 0x34, 0x56, 0x78};
constexpr size_t RAM_BANK_SIZE = 0x2000;
// Differences listed in a failure, at most.
constexpr int RAM_DIFFERENCES_SHOWN = 8;

// The same prefix rule as parse_hex_byte, but up to six hex digits, so the value fits stoul.
std::optional<size_t> parse_hex_offset(const std::string& text) {
    std::string digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
    if (digits.empty() || digits.size() > 6 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return std::nullopt;
    return size_t(std::stoul(digits, nullptr, 16));
}

// "FIRST-LAST" in hexadecimal, FIRST <= LAST.
bool parse_hex_span(const std::string& text, size_t& first, size_t& last) {
    // The text is split at its first dash: "0x10-1F" gives 0x10 and 0x1F, and "20-10" is refused.
    const size_t dash = text.find('-');
    if (dash == std::string::npos) return false;
    const auto a = parse_hex_offset(text.substr(0, dash));
    const auto b = parse_hex_offset(text.substr(dash + 1));
    if (!a || !b || *a > *b) return false;
    first = *a;
    last = *b;
    return true;
}

// Offset just past the first marker in [begin, end), or 0 when there is none.
size_t past_marker(const std::vector<u8>& dump, size_t begin, size_t end) {
    const auto at = std::search(dump.begin() + std::ptrdiff_t(begin), dump.begin() + std::ptrdiff_t(end),
                                std::begin(RAM_MARKER), std::end(RAM_MARKER));
    return at == dump.begin() + std::ptrdiff_t(end) ? 0 : size_t(at - dump.begin()) + sizeof RAM_MARKER;
}
}  // namespace

// judge keeps its old span when the text is refused, since parse_hex_span writes only on success.
bool parse_ram_span(const std::string& text, RamJudge& judge) {
    if (text == "marker") {
        judge.span = RamJudge::Span::Marker;
    } else if (text == "marker-each-bank") {
        judge.span = RamJudge::Span::MarkerEachBank;
    } else if (parse_hex_span(text, judge.first, judge.last)) {
        judge.span = RamJudge::Span::Range;
    } else {
        return false;
    }
    return true;
}

// "0-1F:80" leaves bit 7 of offsets 0 to 0x1F out of the comparison; each mask is appended, and
// overlapping masks add up their bits.
bool parse_ram_mask(const std::string& text, RamJudge& judge) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    RamJudge::Mask mask;
    const auto bits = parse_hex_byte(text.substr(colon + 1));
    if (!bits || !parse_hex_span(text.substr(0, colon), mask.first, mask.last)) return false;
    mask.bits = *bits;
    judge.masks.push_back(mask);
    return true;
}

// Yields half-open [begin, end) ranges. For Range the last offset must lie inside the dump. Marker
// gives one range from 0 to past the first marker; MarkerEachBank gives one per 8 KiB bank holding
// a marker: markers at 0x10 and 0x4100 in a 32 KiB dump give [0, 0x14) and [0x4000, 0x4104). An
// empty result comes with an error.
std::vector<std::pair<size_t, size_t>> judged_ranges(const std::vector<u8>& dump, const RamJudge& judge,
                                                     std::string& error) {
    std::vector<std::pair<size_t, size_t>> ranges;
    switch (judge.span) {
        case RamJudge::Span::Range:
            if (judge.last >= dump.size()) {
                error = "the dump holds " + std::to_string(dump.size()) + " bytes, fewer than the range judged";
                return {};
            }
            ranges.emplace_back(judge.first, judge.last + 1);
            break;
        case RamJudge::Span::Marker:
            if (const size_t end = past_marker(dump, 0, dump.size())) ranges.emplace_back(0, end);
            break;
        case RamJudge::Span::MarkerEachBank:
            for (size_t bank = 0; bank < dump.size(); bank += RAM_BANK_SIZE)
                if (const size_t end = past_marker(dump, bank, std::min(dump.size(), bank + RAM_BANK_SIZE)))
                    ranges.emplace_back(bank, end);
            break;
    }
    if (ranges.empty()) error = "the dump holds no 12 34 56 78 marker";
    return ranges;
}

// A byte matches when it agrees with the dump in every bit no mask covers: RAM 0x01 against dump
// 0x81 with mask bits 0x80 matches. An offset past the cartridge RAM always differs and is shown
// as "no RAM". Every difference is counted; the first eight are listed.
std::string compare_ram(const u8* ram, size_t ram_size, const std::vector<u8>& dump, const RamJudge& judge) {
    std::string error;
    const auto ranges = judged_ranges(dump, judge, error);
    if (ranges.empty()) return error;
    size_t judged = 0;
    int differing = 0;
    std::string shown;
    for (const auto& [begin, end] : ranges) {
        for (size_t i = begin; i < end; ++i) {
            u8 ignored = 0;
            for (const auto& m : judge.masks)
                if (i >= m.first && i <= m.last) ignored |= m.bits;
            ++judged;
            const int actual = i < ram_size ? ram[i] : -1;
            if (actual >= 0 && ((actual ^ dump[i]) & ~ignored) == 0) continue;
            if (differing++ < RAM_DIFFERENCES_SHOWN) {
                char line[48];
                std::snprintf(line, sizeof line, "%s%04zX: expected %02X, got %s", shown.empty() ? "" : ", ", i,
                              dump[i], actual < 0 ? "no RAM" : hex2(unsigned(actual)).c_str());
                shown += line;
            }
        }
    }
    if (differing == 0) return {};
    return std::to_string(differing) + " of " + std::to_string(judged) + " judged RAM bytes differ from the dump: " +
           shown + (differing > RAM_DIFFERENCES_SHOWN ? ", ..." : "");
}

// ---------------------------------------------------------------------------
// Step recognition

StepProbe StepProbe::of(const GB& gb) {
    // Taken before each instruction, so the checks after the step can tell what the step changed.
    StepProbe p;
    p.pc = gb.cpu.pc;
    p.sp = gb.cpu.sp;
    p.halted = gb.cpu.halted;
    p.stopped = gb.cpu.stopped;
    p.ime = gb.cpu.ime;
    return p;
}

namespace {
// A step from this state goes through the opcode fetch (it may still end in an
// interrupt dispatch instead of executing the opcode).
bool step_fetches(const StepProbe& before) { return !before.stopped && !(before.halted && before.ime == 2); }
}  // namespace

// The breakpoint is judged by cpu.opcode, the last opcode fetched; an interrupt dispatch pushes PC
// and lowers SP, so an unchanged SP shows that LD B,B was executed rather than replaced by a
// dispatch.
bool executed_ld_b_b(const StepProbe& before, const GB& gb) {
    return step_fetches(before) && gb.cpu.opcode == OPCODE_LD_B_B && gb.cpu.sp == before.sp;
}

namespace {
// A press held now or still to come pulls a line the program selected low:
// the joypad sampled at a frame's end will then wake a stopped CPU.
bool press_can_wake(const GB& gb, const std::vector<Press>& presses, int frame) {
    // A press counts while frame is before its end, frame + hold; a press only of buttons in lines
    // the program has not selected leaves all four lines high, 0x0F, and cannot wake the CPU.
    return std::any_of(presses.begin(), presses.end(), [&](const Press& p) {
        return p.frame + p.hold > frame && (gb.joypad.lines_for(p.buttons) & 0x0F) != 0x0F;
    });
}
}  // namespace

// Returns an empty string while the CPU can still go on, otherwise the first of three reasons that
// applies. IE's low five bits enable the interrupts, so with none set a halted CPU never resumes.
// A JR or JP ending at its own address with SP unchanged is a dead end only when no interrupt can
// be dispatched.
std::string stuck_reason(const StepProbe& before, const GB& gb, const std::vector<Press>& presses, int frame) {
    const CPU& cpu = gb.cpu;
    if (cpu.stopped && !press_can_wake(gb, presses, frame)) return "the CPU executed STOP and nothing can wake it";
    if (cpu.halted && (cpu.ie & 0x1F) == 0) return "the CPU is halted with no interrupt enabled in IE";
    const bool interrupts_off = cpu.ime == 0 || (cpu.ie & 0x1F) == 0;
    if (interrupts_off && step_fetches(before) && cpu.sp == before.sp && cpu.pc == before.pc &&
        (cpu.opcode == OPCODE_JR || cpu.opcode == OPCODE_JP))
        return "the CPU jumps to itself at $" + hex4(cpu.pc) + " with interrupts off";
    return {};
}

// ---------------------------------------------------------------------------
// Runner

Runner::Runner(GB& gb, Expectation expectation, int frame_limit, ScreenCapture* screen)
    : gb_(&gb), expectation_(std::move(expectation)), frame_limit_(frame_limit), screen_(screen) {}

// For a dump expectation the file is read, no larger than MAX_DUMP_SIZE, and the span is checked
// against it now, so a bad --judge fails before the run. For a picture the reference must load and
// be 160x144. Other kinds need nothing.
bool Runner::prepare(std::string& error) {
    if (expectation_.kind == Kind::RamDump) {
        const auto file = file_io::read_regular_file(expectation_.reference, MAX_DUMP_SIZE);
        if (file.status != file_io::ReadStatus::Ok || file.size > MAX_DUMP_SIZE) {
            error = "cannot read the dump " + expectation_.reference +
                    (file.status == file_io::ReadStatus::Missing ? std::string(" (not found)")
                                                                 : " (" + file.error + ")");
            return false;
        }
        dump_ = file.bytes;
        // The ranges themselves are discarded; only the error matters here.
        judged_ranges(dump_, expectation_.ram, error);
        return error.empty();
    }
    if (expectation_.kind != Kind::Image) return true;
    if (!screen_) {
        error = "a picture comparison needs a screen capture";
        return false;
    }
    if (!read_png_rgb(expectation_.reference, reference_, error)) return false;
    if (reference_.width != FRAME_WIDTH || reference_.height != FRAME_HEIGHT) {
        error = "reference " + expectation_.reference + " is " + std::to_string(reference_.width) + "x" +
                std::to_string(reference_.height) + ", not 160x144";
        return false;
    }
    return true;
}

// With the LCD off, frame_start_cycle_ advances by whole frames rather than jumping to now, so the
// count does not drift: off from cycle 1000, frames end at 71224 and 141448. The capture's frame
// is updated here so the scripted presses follow the count.
void Runner::count_frames() {
    // A frame ends when the picture unit says so; while it produces none (LCD
    // off), every 70224 cycles of the 4 MHz clock count as one.
    const u64 now = gb_->cpu.cycles_4mhz;
    if (gb_->ppu.frame_done) {
        gb_->ppu.frame_done = false;
        ++frames_;
        frame_start_cycle_ = now;
    } else if (now - frame_start_cycle_ >= CYCLES_PER_FRAME) {
        ++frames_;
        frame_start_cycle_ += CYCLES_PER_FRAME;
    }
    if (screen_) screen_->frame = frames_;
}

// Passes only when all six registers equal the Fibonacci values. All six equal to 0x42 is worded
// as the test's own failure report. The address printed is PC - 1, since PC has already passed the
// one-byte LD B,B.
Verdict Runner::judge_fibonacci() const {
    const CPU& c = gb_->cpu;
    const u8 regs[6] = {c.b(), c.c(), c.d(), c.e(), c.h(), c.l()};
    if (std::equal(std::begin(regs), std::end(regs), std::begin(FIBONACCI))) return {Status::Pass, {}, frames_};
    std::string values;
    for (u8 r : regs) {
        if (!values.empty()) values += ' ';
        values += hex2(r);
    }
    const bool reported = std::all_of(std::begin(regs), std::end(regs), [](u8 r) { return r == 0x42; });
    return {Status::Fail,
            (reported ? "the test reported failure (B-L = " : "LD B,B with B-L = ") + values + " at $" +
                hex4(u16(c.pc - 1)),
            frames_};
}

Verdict Runner::judge_image() const {
    const std::string difference = compare_screen(*screen_, reference_);
    if (difference.empty()) return {Status::Pass, {}, frames_};
    return {Status::Fail, difference, frames_};
}

// serial_seen_ is how many sent bytes are already in serial_text_; with nothing new it returns at
// once. Searching from six characters before the old end catches a word whose first part came
// earlier, e.g. "Pass" then "ed". "Passed" is looked for first, so it wins when both words arrive
// together.
std::optional<Verdict> Runner::judge_serial() {
    const auto& bytes = gb_->serial.sent_bytes;
    if (bytes.size() == serial_seen_) return std::nullopt;
    // Only the new bytes, plus enough of the old ones to catch a word split
    // across two checks, are searched.
    const size_t old_size = serial_text_.size();
    serial_text_.append(bytes.begin() + std::ptrdiff_t(serial_seen_), bytes.end());
    serial_seen_ = bytes.size();
    const size_t from = old_size >= 6 ? old_size - 6 : 0;
    if (serial_text_.find("Passed", from) != std::string::npos) return Verdict{Status::Pass, {}, frames_};
    if (serial_text_.find("Failed", from) != std::string::npos) {
        // The report usually continues after the word; the verdict is taken
        // now, with what has been printed so far.
        return Verdict{Status::Fail, "serial: " + tail_lines(serial_text_, 4), frames_};
    }
    return std::nullopt;
}

// RAM must hold at least the status and the three signature bytes, else there is no report yet.
// Once seen, the running status stays seen. Status 0 passes; any other fails with the text from
// offset 4 up to the first zero byte or the end of RAM.
std::optional<Verdict> Runner::judge_blargg_ram() {
    const Cartridge& cart = gb_->cartridge;
    if (!cart.ram || cart.ram_size < BLARGG_TEXT_OFFSET) return std::nullopt;
    const u8* ram = cart.ram.get();
    if (std::memcmp(ram + 1, BLARGG_SIGNATURE, sizeof BLARGG_SIGNATURE) != 0) return std::nullopt;
    const u8 status = ram[0];
    // The status counts only once the test has shown that it is running: RAM
    // holds leftovers until then.
    if (status == BLARGG_RUNNING) {
        blargg_running_seen_ = true;
        return std::nullopt;
    }
    if (!blargg_running_seen_) return std::nullopt;
    if (status == 0x00) return Verdict{Status::Pass, {}, frames_};
    std::string text;
    for (int i = BLARGG_TEXT_OFFSET; i < cart.ram_size && ram[i] != 0; ++i) text += char(ram[i]);
    return Verdict{Status::Fail, "result code " + std::to_string(status) + ": " + tail_lines(text, 4), frames_};
}

// On failure the message quotes FF80 as the value read and FF81 as the one expected.
std::optional<Verdict> Runner::judge_hram() const {
    const u8 result = gb_->read_byte_unrestricted(HRAM_RESULT);
    if (result == HRAM_PASS) return Verdict{Status::Pass, {}, frames_};
    if (result == HRAM_FAIL) {
        return Verdict{Status::Fail,
                       "FF82 = FF (read " + hex2(gb_->read_byte_unrestricted(0xFF80)) + ", expected " +
                           hex2(gb_->read_byte_unrestricted(0xFF81)) + ")",
                       frames_};
    }
    return std::nullopt;
}

// The copy is sized from the RAM at the first call and starts all 0xFF, so a first write of
// anything else counts as a change. Returns true and records the frame when RAM differs from the
// last copy.
bool Runner::note_ram_changes() {
    const Cartridge& cart = gb_->cartridge;
    if (!cart.ram || cart.ram_size <= 0) return false;
    const u8* ram = cart.ram.get();
    if (ram_seen_.empty()) ram_seen_.assign(size_t(cart.ram_size), 0xFF);  // as the cartridge starts
    if (std::equal(ram_seen_.begin(), ram_seen_.end(), ram)) return false;
    std::copy(ram, ram + cart.ram_size, ram_seen_.begin());
    ram_written_ = true;
    ram_changed_frame_ = frames_;
    return true;
}

// Called at each new frame. RAM is judged once it has been written and then stayed the same for
// RAM_QUIET_FRAMES frames: last changed at frame 400 with a quiet span of 180, it is judged at
// frame 580.
std::optional<Verdict> Runner::judge_ram_at_frame_end() {
    if (!gb_->cartridge.ram) return Verdict{Status::Error, "the cartridge has no RAM", frames_};
    if (!note_ram_changes() && ram_written_ && frames_ - ram_changed_frame_ >= RAM_QUIET_FRAMES) return judge_ram();
    return std::nullopt;
}

Verdict Runner::judge_ram() const {
    const Cartridge& cart = gb_->cartridge;
    const std::string difference =
        compare_ram(cart.ram.get(), cart.ram ? size_t(cart.ram_size) : 0, dump_, expectation_.ram);
    if (difference.empty()) return {Status::Pass, {}, frames_};
    return {Status::Fail, difference, frames_};
}

// Called after every instruction. Dump expectations are judged only at frame ends, when stuck, or
// at the limit, so their case returns nothing here.
std::optional<Verdict> Runner::judge_after_step(const StepProbe& before) {
    switch (expectation_.kind) {
        case Kind::Fibonacci:
            if (executed_ld_b_b(before, *gb_)) return judge_fibonacci();
            return std::nullopt;
        case Kind::Image:
            if (expectation_.at_breakpoint && executed_ld_b_b(before, *gb_)) return judge_image();
            return std::nullopt;
        case Kind::Serial: return judge_serial();
        case Kind::BlarggRam: return judge_blargg_ram();
        case Kind::HramResult: return judge_hram();
        case Kind::RamDump:
        case Kind::None: return std::nullopt;
    }
    return std::nullopt;
}

// Frames add up, while the factory is replaced each time; every round trip uses the last one
// given.
void Runner::add_state_round_trip(int frame, MachineFactory factory) {
    round_trip_frames_.push_back(frame);
    factory_ = std::move(factory);
}

// The fresh machine gets the same screen host, so pictures and presses carry on. On a failed build
// or load the error is kept and the run goes on with the old machine. gb_ is pointed at the fresh
// machine right after replacement_ takes it, so it never points at the one replacement_ lets go.
void Runner::state_round_trip() {
    const std::string saved = gb_->save_state();
    std::unique_ptr<GB> fresh = factory_(screen_);
    std::string error;
    if (!fresh || !fresh->load_state(saved, &error)) {
        round_trip_error_ = "state round trip at frame " + std::to_string(frames_) + ": " + error;
        return;
    }
    // What the serial port has sent so far is the runner's record, not state.
    fresh->serial.sent_bytes = gb_->serial.sent_bytes;
    replacement_ = std::move(fresh);
    gb_ = replacement_.get();
    ++round_trips_done_;
}

// A recorded round-trip error outranks any verdict. Otherwise a twin built by the factory on its
// own capture runs unjudged to the loaded machine's cycle; a difference in cycle count, save
// state, frame buffer or captured screen turns the verdict into a failure, whatever it was.
Verdict Runner::check_round_trips(const Verdict& verdict) {
    if (!round_trip_error_.empty()) return {Status::Error, round_trip_error_, frames_};
    if (round_trip_frames_.empty()) return verdict;
    // The same cartridge run without interruption, on a host of its own that
    // holds the same presses.
    ScreenCapture other;
    if (screen_) other.presses = screen_->presses;
    std::unique_ptr<GB> reference = factory_(&other);
    if (!reference) return {Status::Error, "state round trip: no reference machine", frames_};
    Runner plain(*reference, Expectation{}, frame_limit_, &other);
    plain.run_to_cycle(gb_->cpu.cycles_4mhz);
    std::string difference;
    if (reference->cpu.cycles_4mhz != gb_->cpu.cycles_4mhz)
        difference = "the uninterrupted run stops at cycle " + std::to_string(reference->cpu.cycles_4mhz) +
                     ", the loaded one at " + std::to_string(gb_->cpu.cycles_4mhz);
    else if (reference->save_state() != gb_->save_state())
        difference = "the state strings differ";
    else if (reference->ppu.frame_buffer != gb_->ppu.frame_buffer || (screen_ && other.pixels != screen_->pixels))
        difference = "the pictures differ";
    if (difference.empty()) return verdict;
    return {Status::Fail,
            "after " + std::to_string(round_trips_done_) + " state round trip(s), " + difference + " at frame " +
                std::to_string(frames_),
            frames_};
}

// Steps without judging until the cycle count reaches cycle; it stops at the first instruction
// boundary at or past it, so the twin's count can end above the target, which check_round_trips
// reports as a difference.
void Runner::run_to_cycle(u64 cycle) {
    frames_ = 0;
    if (screen_) screen_->frame = 0;
    frame_start_cycle_ = gb_->cpu.cycles_4mhz;
    gb_->ppu.frame_done = false;
    while (gb_->cpu.cycles_4mhz < cycle) {
        gb_->run_single_instruction();
        gb_->cpu.end_frame_step();
        count_frames();
    }
}

Verdict Runner::run() { return check_round_trips(run_judged()); }

// Each instruction goes: probe, step, end-of-frame joypad step, the expectation's judge, frame
// counting, then at a new frame the dump check, snapshots and round trips, and last the stuck
// check. A round trip thus happens just as the listed frame begins.
Verdict Runner::run_judged() {
    frames_ = 0;
    if (screen_) screen_->frame = 0;
    frame_start_cycle_ = gb_->cpu.cycles_4mhz;
    gb_->ppu.frame_done = false;
    // Expectations decided by the program's own report give up early when the
    // program can no longer report anything; a picture may still change.
    const bool detect_stuck = expectation_.kind != Kind::Image && expectation_.kind != Kind::None;
    while (frames_ < frame_limit_) {
        const StepProbe before = StepProbe::of(*gb_);
        gb_->run_single_instruction();
        // The joypad is sampled at each frame's end as in the program's own
        // loop: that is what wakes a CPU stopped by STOP.
        gb_->cpu.end_frame_step();
        if (auto verdict = judge_after_step(before)) return *verdict;
        const int frames_before = frames_;
        count_frames();
        if (frames_ != frames_before && expectation_.kind == Kind::RamDump)
            if (auto verdict = judge_ram_at_frame_end()) return *verdict;
        if (frames_ != frames_before && take_snapshots) gb_->check_if_save_state_needed();
        if (frames_ != frames_before && !round_trip_frames_.empty() &&
            std::find(round_trip_frames_.begin(), round_trip_frames_.end(), frames_) != round_trip_frames_.end())
            state_round_trip();
        // With a dump expectation a stuck CPU ends the run with the RAM judged as it stands, if it
        // was ever written; otherwise a stuck CPU is a time-out with the reason.
        if (detect_stuck) {
            const std::string reason =
                stuck_reason(before, *gb_, screen_ ? screen_->presses : NO_PRESSES, frames_);
            // A test that reports in RAM may end that way: what it wrote
            // is all it will write.
            if (!reason.empty() && expectation_.kind == Kind::RamDump && (note_ram_changes() || ram_written_))
                return judge_ram();
            if (!reason.empty()) return {Status::Timeout, reason, frames_};
        }
    }
    // At the frame limit: no expectation passes, a picture is compared as it stands, a dump is
    // judged if the RAM was ever written, and every other kind times out with PC, IME, IE and the
    // halt state, plus the last serial lines when there are any.
    switch (expectation_.kind) {
        case Kind::None: return {Status::Pass, {}, frames_};
        case Kind::Image: return judge_image();
        case Kind::RamDump:
            if (note_ram_changes() || ram_written_) return judge_ram();
            return {Status::Timeout, "nothing was written to the cartridge RAM", frames_};
        default: {
            const CPU& cpu = gb_->cpu;
            std::string detail = "no result; PC=$" + hex4(cpu.pc) + " IME=" + std::to_string(cpu.ime) + " IE=$" +
                                 hex2(cpu.ie) + (cpu.halted ? " halted" : "");
            if (expectation_.kind == Kind::Serial && !serial_text_.empty())
                detail += "; serial: " + tail_lines(serial_text_, 4);
            return {Status::Timeout, detail, frames_};
        }
    }
}

}  // namespace romtest
