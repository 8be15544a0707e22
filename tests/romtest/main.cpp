// zembrix-romtest: runs one test ROM headless, unthrottled, without sound,
// and judges it by the reporting protocol of its suite.
#include <vector>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "cartridge/file_io.h"
#include "core/gb.h"
#include "debug_tools.h"
#include "picture_tools.h"
#include "png_io.h"
#include "romtest.h"

namespace {

constexpr int DEFAULT_FRAMES = 3600;  // one emulated minute

// Writes the full option list to standard output, with the debugging and picture options' own
// usage text appended; called for --help, which then exits 0, and before the error for an unknown
// option, a second ROM or no ROM.
void print_usage() {
    std::cout << "usage: zembrix-romtest [--model SHORT_NAME] [--frames N] [--expect KIND] [--screenshot OUT.png]\n"
                 "                       [--press FRAME:BUTTONS]... [--hold BUTTONS] [--patch OFFSET:OLD:NEW]...\n"
                 "                       [--state-roundtrip FRAME]... [--judge SPAN] [--mask FIRST-LAST:BITS]...\n"
                 "                       [--snapshots] [--whole-line] [--ppm OUT.ppm] [--ppu-dump] [--bench] ROM\n"
                 "  --model       auto (default), dmg0, dmgA, dmgB, dmgC, mgb, sgb, sgb2, cgb0, cgbA..cgbE,\n"
                 "                agb0, pokemon_stadium_2\n"
                 "  --frames N    frame limit (default 3600); with --bench, the exact number of frames to run\n"
                 "  --expect KIND serial       blargg: serial text contains \"Passed\" / \"Failed\"\n"
                 "                fibonacci    at the first LD B,B: B,C,D,E,H,L = 3,5,8,13,21,34\n"
                 "                blargg-ram   cartridge RAM A001-A003 = DE B0 61, A000 = 0x00 pass\n"
                 "                hram-result  FF82 = 0x01 pass, 0xFF fail\n"
                 "                image:REF.png         screen at the first LD B,B (or at the frame limit)\n"
                 "                                      equals REF.png\n"
                 "                image-frames:REF.png  screen after exactly N frames equals REF.png\n"
                 "                ram:DUMP.sav  once the cartridge RAM has been written and then left alone for\n"
                 "                              180 frames (or the CPU can go no further), its judged bytes\n"
                 "                              equal the hardware dump DUMP.sav\n"
                 "  --judge SPAN  the bytes of the dump judged: marker (default; offset 0 up to and including\n"
                 "                the first 12 34 56 78), marker-each-bank (the same in each 8 KiB bank), or a\n"
                 "                hex range FIRST-LAST\n"
                 "  --mask FIRST-LAST:BITS  leave the hex BITS of hex offsets FIRST-LAST out; repeatable\n"
                 "  --screenshot OUT.png  write the last frame shown\n"
                 "  --press FRAME:BUTTONS  hold buttons for 6 frames from frame FRAME (0 = first); repeatable.\n"
                 "                BUTTONS: names joined by '+' (right left up down a b select start), or a\n"
                 "                hex joypad byte (0x01 Right, 02 Left, 04 Up, 08 Down, 10 A, 20 B, 40 Select,\n"
                 "                80 Start)\n"
                 "  --hold BUTTONS  hold buttons from power-on to the end of the run\n"
                 "  --patch OFFSET:OLD:NEW  before loading, replace the hex bytes OLD at file offset OFFSET\n"
                 "                by NEW (same length; refused when OLD is not there); repeatable\n"
                 "  --state-roundtrip FRAME  as frame FRAME begins, save the machine, load the state into a new\n"
                 "                machine and go on with that one; at the end an uninterrupted run to the same\n"
                 "                cycle must leave the same state and picture; repeatable\n"
                 "  --snapshots   keep rollback snapshots at every frame's end, as the program does\n"
                 "  --bench       run exactly N frames, judge nothing, report the speed\n"
                 "exit status: 0 pass, 1 fail, 2 time-out or error\n";
    std::cout << romtest::debug_options_usage();
    std::cout << romtest::picture_options_usage();
}

// Prints "ERROR " and the reason, flushed at once, and returns 2, the status for an error, so
// every failure in main can end with return error_exit(...).
int error_exit(const std::string& why) {
    std::cout << "ERROR " << why << std::endl;
    return 2;
}

// Accepts only a whole decimal number from 1 to 100000000: strtol must consume every character, so
// "60" gives 60 while "60x", "0", "-5" and "" are refused; out is written only on success.
bool parse_frames(const std::string& text, int& out) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v <= 0 || v > 100000000) return false;
    out = int(v);
    return true;
}

}  // namespace

// blargg's memory-style ROMs report in cartridge RAM. A few of them declare an
// MBC1 with RAM but a RAM size of 0 in their header, although the cartridges
// they ran on had 8 KiB: give them those 8 KiB so their report can be read.
bool load_cartridge(GB& gb, const std::string& rom, const romtest::Expectation& expectation,
                    const std::vector<romtest::Patch>& patches, std::string& error) {
    // The RAM-reporting kinds load the image from memory: a battery file
    // beside the ROM is neither read nor written.
    const bool reports_in_ram = expectation.kind == romtest::Kind::BlarggRam || expectation.kind == romtest::Kind::RamDump;
    // Without RAM reporting and without patches, the path goes straight to the cartridge's own
    // loader, and its message is the one reported.
    if (!reports_in_ram && patches.empty()) return gb.cartridge.try_load_rom(rom, error);
    // A regular file of at most the largest cartridge, as the machine itself
    // loads it: a FIFO or a device is refused, never waited on or read
    // without end.
    const file_io::FileRead file = file_io::read_regular_file(rom, u64(MAX_ROM_FILE_SIZE));
    // The file is read here only when the image is needed in memory; a missing file and a failed
    // read each get their own message naming the ROM.
    if (file.status == file_io::ReadStatus::Missing) {
        error = "ROM not found: " + rom;
        return false;
    }
    if (file.status == file_io::ReadStatus::Failed) {
        error = "ROM not readable: " + rom + " (" + file.error + ")";
        return false;
    }
    // One too short to be a cartridge is refused as the machine refuses it.
    if (file.bytes.size() < size_t(MIN_ROM_FILE_SIZE)) return gb.cartridge.try_load_rom(rom, error);
    std::vector<u8> image = file.bytes;
    // A file past the size limit is not loaded from the bytes read: with patches requested it is
    // refused here, otherwise the cartridge loader decides about it by path.
    if (file.size > u64(MAX_ROM_FILE_SIZE)) {
        if (!patches.empty()) {
            error = "cannot patch " + rom;
            return false;
        }
        return gb.cartridge.try_load_rom(rom, error);
    }
    // Patches apply in the order given, each checked against the bytes left by the ones before;
    // the first that fails stops the load with apply_patch's message, and nothing is loaded.
    for (const auto& patch : patches)
        if (!romtest::apply_patch(image, patch, error)) return false;
    // Requiring the image to reach past HEADER_RAM_SIZE keeps the header read below inside the
    // image.
    const bool mbc1_with_ram = image.size() > HEADER_RAM_SIZE &&
                               (image[HEADER_TYPE] == 0x02 || image[HEADER_TYPE] == 0x03);
    // Only the blargg-ram kind gets this header change; a ram: dump test loads the header as it
    // is.
    if (expectation.kind == romtest::Kind::BlarggRam && mbc1_with_ram && image[HEADER_RAM_SIZE] == 0)
        image[HEADER_RAM_SIZE] = 0x02;
    // The copy, patched or not, is loaded from memory with the ROM path as its name.
    gb.cartridge.load_rom_from_memory(rom, image.data(), int(image.size()));
    return true;
}

// Parses the options, builds the machine, lets a Runner play it to a verdict, then writes the
// requested files and prints the verdict; the exit status is 0 pass, 1 fail and 2 for anything
// else, every argument or file error included.
int main(int argc, char** argv) {
    // The verdict and every message go out line by line, to a pipe or file
    // too. Past a file-size limit (ulimit -f) a write fails instead of ending
    // the run with SIGXFSZ: a picture file's is reported, a line of output is
    // lost, and the exit status still gives the verdict.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    std::signal(SIGXFSZ, SIG_IGN);
    std::string model = "auto";
    std::string rom;
    std::string expect_text;
    std::string screenshot;
    int frames = DEFAULT_FRAMES;
    bool bench = false;
    std::vector<romtest::Press> presses;
    std::vector<romtest::Patch> patches;
    std::vector<int> round_trips;
    bool snapshots = false;
    romtest::DebugOutputs debug_outputs;
    romtest::RamJudge ram_judge;
    romtest::PictureOptions picture_options;

    // Options may come in any order, and at most one argument not starting with '-' is the ROM;
    // each check below either takes the option and its value or falls through to the next.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Advances i past the value so the loop does not read it again as an argument; at the end
        // of argv it prints which option lacks its value and returns null, which the caller turns
        // into status 2.
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::cout << "missing value after " << name << "\n";
                return nullptr;
            }
            return argv[++i];
        };
        // --help prints usage and exits 0 without running, wherever it stands after options that
        // parsed.
        if (arg == "--help" || arg == "-h") {
            print_usage();
            return 0;
        } else if (arg == "--model") {
            const char* v = value("--model");
            if (!v) return error_exit("bad arguments");
            model = v;
        } else if (arg == "--frames") {
            const char* v = value("--frames");
            if (!v || !parse_frames(v, frames)) return error_exit("--frames needs a positive number");
        } else if (arg == "--expect") {
            const char* v = value("--expect");
            if (!v) return error_exit("bad arguments");
            expect_text = v;
        } else if (arg == "--screenshot") {
            const char* v = value("--screenshot");
            if (!v) return error_exit("bad arguments");
            screenshot = v;
        } else if (arg == "--press" || arg == "--hold") {
            // --press FRAME:BUTTONS for six frames, --hold BUTTONS from power-on to the end.
            const bool hold = arg == "--hold";
            const char* v = value(arg.c_str());
            if (!v) return error_exit("bad arguments");
            // --hold becomes a press from frame 0 held to the end, so both kinds share the one
            // presses list that the screen capture reads.
            const auto press = hold ? romtest::parse_hold(v) : romtest::parse_press(v);
            if (!press) return error_exit(arg + (hold ? " needs BUTTONS, not " : " needs FRAME:BUTTONS, not ") + v);
            presses.push_back(*press);
        } else if (arg == "--judge") {
            const char* v = value("--judge");
            // --judge and --mask only fill ram_judge, which reaches the expectation after the
            // loop, so their place relative to --expect does not matter; a later --judge replaces
            // an earlier one while masks add up.
            if (!v || !romtest::parse_ram_span(v, ram_judge))
                return error_exit("--judge needs marker, marker-each-bank or FIRST-LAST in hex");
        } else if (arg == "--mask") {
            const char* v = value("--mask");
            if (!v || !romtest::parse_ram_mask(v, ram_judge))
                return error_exit("--mask needs FIRST-LAST:BITS in hex");
        } else if (arg == "--patch") {
            const char* v = value("--patch");
            if (!v) return error_exit("bad arguments");
            const auto patch = romtest::parse_patch(v);
            if (!patch) return error_exit(std::string("--patch needs OFFSET:OLD:NEW in hex, not ") + v);
            patches.push_back(*patch);
        } else if (arg == "--state-roundtrip") {
            const char* v = value("--state-roundtrip");
            int frame = 0;
            // Frame 0 is refused like any non-positive number; a repeated frame is stored again.
            if (!v || !parse_frames(v, frame)) return error_exit("--state-roundtrip needs a positive frame number");
            round_trips.push_back(frame);
        } else if (arg == "--snapshots") {
            snapshots = true;
        } else if (arg == "--bench") {
            bench = true;
        } else if (std::string why; const int taken = romtest::parse_debug_option(argc, argv, i, debug_outputs, why)) {
            if (taken < 0) return error_exit(why);
        } else if (std::string why; const int taken = romtest::parse_picture_option(argc, argv, i, picture_options, why)) {
            if (taken < 0) return error_exit(why);
        } else if (!arg.empty() && arg[0] == '-') {
            print_usage();
            return error_exit("unknown option " + arg);
        } else if (rom.empty()) {
            rom = arg;
        } else {
            print_usage();
            return error_exit("more than one ROM given");
        }
    }
    if (rom.empty()) {
        print_usage();
        return error_exit("no ROM given");
    }

    romtest::Expectation expectation;
    // --bench and --expect exclude each other: a bench run keeps the default-constructed
    // expectation, and any other run must name a kind parse_expectation knows.
    if (bench) {
        if (!expect_text.empty()) return error_exit("--bench judges nothing; drop --expect");
    } else {
        if (expect_text.empty()) return error_exit("nothing to judge: give --expect KIND or --bench");
        auto parsed = romtest::parse_expectation(expect_text);
        if (!parsed) return error_exit("unknown expectation " + expect_text);
        expectation = *parsed;
        // The span and masks are copied in after parsing, since parse_expectation returns a fresh
        // Expectation without them.
        expectation.ram = ram_judge;
    }

    // Every machine of a run is set up alike: the judged one, and for state
    // round trips the ones that load its states and the uninterrupted twin.
    auto build = [&](romtest::ScreenCapture* host, std::string& error) -> std::unique_ptr<GB> {
        // Every machine gets the same model, cartridge, patches and picture settings; rom_path is
        // set just before load_symbols, which looks for its file beside the ROM, and reset follows
        // the load.
        auto gb = std::make_unique<GB>();
        if (!gb->set_default_device_by_short_string(model)) {
            error = "unknown model " + model;
            return nullptr;
        }
        // The host is the screen capture that receives each frame and answers joypad reads from
        // its scripted presses.
        gb->host = host;
        gb->use_boot_roms = false;
        gb->grey_shades = true;   // the reference pictures use the plain grey ramp
        gb->player_turbo = true;  // never wait for the wall clock
        if (!load_cartridge(*gb, rom, expectation, patches, error)) return nullptr;
        gb->rom_path = rom;
        romtest::load_symbols(*gb);
        gb->reset();
        romtest::apply_render_path(*gb, picture_options);
        return gb;
    };
    // The capture gets the scripted presses before the run; the runner then keeps its frame count
    // current so each press is held in the right frames.
    romtest::ScreenCapture screen;
    screen.presses = presses;
    std::string error;
    std::unique_ptr<GB> machine = build(&screen, error);
    if (!machine) return error_exit(error);
    GB& gb = *machine;

    // The runner keeps a pointer to the machine and may switch to a fresh one at a state round
    // trip, so code after the run asks runner.machine() rather than using gb.
    romtest::Runner runner(gb, expectation, frames, &screen);
    // prepare reads the dump or reference picture the expectation needs, so a missing or malformed
    // file ends with status 2 before any emulation.
    if (!runner.prepare(error)) return error_exit(error);
    runner.take_snapshots = snapshots;
    for (int frame : round_trips) {
        // Each round-trip frame is registered with a factory that builds a like machine on a given
        // host; it captures build by reference, which stays valid because the runner lives only
        // inside main. Build errors are dropped here: the runner reports a null machine itself.
        runner.add_state_round_trip(frame, [&build](romtest::ScreenCapture* host) {
            std::string ignored;
            return build(host, ignored);
        });
    }

    // Printed before the run, naming the model actually chosen, so even a run cut short shows what
    // was tried.
    std::cout << "rom " << rom << " on " << gb.device_short_names[gb.device] << ", "
              << (bench ? std::string("bench") : "expect " + expect_text) << ", " << frames << " frames\n";

    // The measured time covers the run and any round-trip replay, not building or loading.
    const auto start = std::chrono::steady_clock::now();
    const romtest::Verdict verdict = runner.run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // The screenshot, debugging and picture outputs are written for every verdict, from the
    // machine the run ended on; a failed write turns the result into status 2.
    if (!screenshot.empty() && !write_png_rgb(screenshot, romtest::to_rgb(screen), error)) return error_exit(error);
    if (!romtest::write_debug_outputs(runner.machine(), debug_outputs, error)) return error_exit(error);
    if (!romtest::write_picture_files(runner.machine(), picture_options, error)) return error_exit(error);

    // A bench run reports speed and exits 0 whatever happened: 3600 frames in 2.000 seconds print
    // fps=1800.0, and a zero duration prints fps 0 rather than dividing by zero.
    if (bench) {
        char line[128];
        std::snprintf(line, sizeof line, "frames=%d seconds=%.3f fps=%.1f", verdict.frames, seconds,
                      seconds > 0 ? verdict.frames / seconds : 0.0);
        std::cout << line << std::endl;
        return 0;
    }
    // The verdict line for a time-out names only the frame count, so its reason goes on a line of
    // its own before it.
    if (verdict.status == romtest::Status::Timeout && !verdict.detail.empty()) {
        std::cout << verdict.detail << "\n";
    }
    std::cout << romtest::verdict_line(verdict) << std::endl;
    return romtest::exit_code(verdict.status);
}
