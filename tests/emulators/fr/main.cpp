// tv-fr-emulator: an FR register on a pseudo-terminal for end-to-end tests of
// the real service. Prints the slave path on stdout, then serves until stdin
// closes or the process is killed.
//
//   tv-fr-emulator [--serial S] [--unregistered] [--shift-open N]
//                  [--ofd HOST PORT] [--flags F] [--clock SECONDS] [--verbose]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "tests/emulators/fr/FrEmulator.h"

namespace {

void usage() {
    std::cerr << "usage: tv-fr-emulator [--serial S] [--unregistered] [--shift-open N]"
                 " [--ofd HOST PORT] [--flags F] [--clock SECONDS] [--verbose]\n";
}

// One line per received command on stderr, for reading an end-to-end run.
void trace(const tv::fremu::JournalEntry& e) {
    using tv::fremu::JournalEntry;
    // Entries that are not commands carry at most one byte of interest, so they get a short line
    // with no answer code.
    if (e.kind != JournalEntry::Command) {
        std::fprintf(stderr, "fremu: %s byte 0x%02X\n", e.kind == JournalEntry::Stray ? "stray" : "enq reply",
                     e.raw.empty() ? 0 : e.raw[0]);
        return;
    }
    std::fprintf(stderr, "fremu: command 0x%02X, %zu payload bytes%s", e.command, e.payload.size(),
                 e.crcOk ? "" : ", bad CRC");
    if (e.operation) std::fprintf(stderr, ", operation %u, %zu items", *e.operation, e.tlv.size());
    if (e.parameter) std::fprintf(stderr, ", parameter %u", *e.parameter);
    std::fprintf(stderr, " -> code %u\n", e.answerCode);
}

bool parseArgs(int argc, char** argv, tv::fremu::EmulatorOptions& opts, bool& verbose) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Looks ahead without moving i. An option that lacks its operand fails its condition,
        // falls to the last branch and ends in the usage text.
        auto value = [&](int ahead) -> const char* { return i + ahead < argc ? argv[i + ahead] : nullptr; };
        if (arg == "--serial" && value(1)) {
            opts.identity.serialNumber = argv[++i];
        } else if (arg == "--unregistered") {
            // The phase is what makes parameter 201 answer with empty registration data; the reset
            // below only restores the struct's defaults, which include a sample INN.
            opts.initial.phase = tv::fremu::FnPhase::Ready;
            opts.initial.registration = {};
        } else if (arg == "--shift-open" && value(1)) {
            opts.initial.shift.open = true;
            opts.initial.shift.number = static_cast<uint16_t>(std::strtoul(argv[++i], nullptr, 10));
            // Takes the clock as set so far, so --clock affects the opening time only when it
            // comes before --shift-open.
            opts.initial.shift.openTime = opts.initial.clock;
        } else if (arg == "--ofd" && value(2)) {
            opts.initial.ofdHost = argv[++i];
            opts.initial.ofdPort = static_cast<uint16_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--flags" && value(1)) {
            // Base 0 accepts hexadecimal with a prefix, so 0x10 is 16; a leading 0 means octal.
            // The other numeric options are decimal.
            opts.flags = static_cast<uint16_t>(std::strtoul(argv[++i], nullptr, 0));
        } else if (arg == "--clock" && value(1)) {
            opts.initial.clock = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--verbose") {
            verbose = true;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    tv::fremu::EmulatorOptions opts;
    bool verbose = false;
    // Exit code 2 means bad arguments, 1 means that the emulator could not start.
    if (!parseArgs(argc, argv, opts, verbose)) {
        usage();
        return 2;
    }
    tv::fremu::FrEmulator emulator(opts);
    // Set before start() so that the observer is in place when the first command arrives.
    if (verbose) emulator.setObserver(trace);
    if (!emulator.start()) {
        std::cerr << "tv-fr-emulator: cannot open a pseudo-terminal: " << std::strerror(errno) << "\n";
        return 1;
    }
    // std::endl also flushes. Through a pipe the path could otherwise stay in the buffer while the
    // loop below blocks, and the parent would wait for it in vain.
    std::cout << emulator.devicePath() << std::endl;
    char buf[256];
    // Input is read and discarded; only end of file or a read error ends the loop. With stdin at
    // /dev/null the emulator therefore stops at once.
    while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
    }
    emulator.stop();
    return 0;
}
