// tv-vcom-emulator: a Vcom-family register for end-to-end runs of the service.
//
// Prints "tcp 127.0.0.1:<port>" and/or "pty <device path>" on stdout, one line
// each, then serves until stdin is closed or SIGINT/SIGTERM arrives. It
// serves a whole session of the generation it is told (the version answer,
// the configuration format, the register clock through the date-time store
// and the fr2/fr3 fiscal commands); see --help.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ctime>
#include <string>
#include <vector>

#include "tests/emulators/vcom/MessageLayer.h"
#include "tests/emulators/vcom/ProgramStores.h"
#include "tests/emulators/vcom/VcomEmulator.h"

namespace {

// Defaults quoted here are set elsewhere: the generation and firmware date in parse, the transport
// at the end of parse. A change there has to be repeated in this text.
constexpr const char* kHelp =
    "usage: tv-vcom-emulator [options]\n"
    "\n"
    "Serves one host as a Vcom-family register until stdin closes or SIGINT/SIGTERM.\n"
    "\n"
    "Transport (TCP when neither is given):\n"
    "  --tcp                 listen on 127.0.0.1, an ephemeral port; prints \"tcp 127.0.0.1:<port>\"\n"
    "  --pty                 open a pseudo-terminal; prints \"pty <device path>\"\n"
    "\n"
    "Register (version answer and fiscal model):\n"
    "  --generation fr2|fr3  protocol generation (default fr2): fr2 reports VerProto 0x20003 and\n"
    "                        configuration format 0x305, fr3 reports VerProto 0xA0001 and none\n"
    "  --ver-proto N         report VerProto N instead (decimal or 0x hex)\n"
    "  --cfg-ver N|none      report configuration format N, or none at all\n"
    "  --password TEXT       UserPasswd that opens a session (default \"30\")\n"
    "  --fw-date DD.MM.YYYY  firmware build date of the version answer (default 01.03.2024)\n"
    "  --clock YYYY-MM-DDTHH:MM:SS\n"
    "                        the register clock at start, local time (default: the host's);\n"
    "                        it runs on, and a written date-time store sets it\n"
    "\n"
    "Link faults (each applies from the start):\n"
    "  --silent              receive frames but never answer\n"
    "  --bad-crc N           corrupt the CRC of the next N frames the register writes\n"
    "  --status PIPE,RESULT,TIMES\n"
    "                        answer the next TIMES requests on TYPE PIPE with STATUS RESULT\n"
    "  --block-fault drop|duplicate|swap,N\n"
    "                        fault block N of the next register->host transfer\n"
    "  --ignore N            journal and otherwise ignore the next N frames received\n"
    "  --noise HEX           write these bytes before every frame the register sends\n"
    "  --wrong-ack-echo N    the next N ACKs echo a wrong position\n"
    "  --freeze-after N      acknowledge N received blocks, then fall silent (frozen mid-transfer)\n"
    "  a line \"drop\" on stdin closes the host's connection (a pty for good)\n"
    "\n"
    "Diagnostics:\n"
    "  --journal             write every frame to stderr as it passes\n"
    "  --help                this text\n";

// Base 0 takes decimal and 0x hex, and also reads a leading 0 as octal, so "010" is 8. errno is
// cleared first because strtoul sets it only on overflow. The test for '-' is needed since strtoul
// accepts "-1" and wraps it to a huge value. Empty text, trailing characters and values above 32
// bits give nullopt.
std::optional<std::uint32_t> number(const char* text) {
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(text, &end, 0);
    if (end == text || *end != '\0' || errno == ERANGE || v > 0xFFFFFFFFul || text[0] == '-') return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

// One --status option, passed on by main to injectStatus.
struct StatusFault {
    std::uint16_t pipe = 0;
    std::uint8_t result = 0;
    unsigned times = 0;
};

struct BlockFaultPlan {
    vcomemu::BlockFault fault = vcomemu::BlockFault::Drop;
    std::size_t block = 0;
};

// Filled by parse and applied by main. A count of 0 means the fault is not asked for; the optional
// members are those where "not given" must differ from every value, such as freezeAfter, for which
// 0 is a request of its own.
struct Settings {
    bool tcp = false;
    bool pty = false;
    bool trace = false;
    bool silent = false;
    unsigned badCrc = 0;
    std::optional<std::string> password;
    vcomemu::VersionInfo version;
    std::optional<std::time_t> clock;
    std::vector<StatusFault> statusFaults;
    std::vector<BlockFaultPlan> blockFaults;
    unsigned ignore = 0;
    vcomemu::Bytes noise;
    unsigned wrongAckEcho = 0;
    std::optional<unsigned> freezeAfter;
};

// "DD.MM.YYYY": the form the service reads the firmware date in.
bool firmwareDate(const char* text, unsigned& day, unsigned& month, unsigned& year) {
    // tail catches trailing text: one more character makes sscanf return 4 instead of 3. The
    // length test turns away short forms such as "1.3.2024", which has 8 characters. The outputs
    // may be partly written on failure, so they are usable only after true.
    char tail = 0;
    return std::sscanf(text, "%2u.%2u.%4u%c", &day, &month, &year, &tail) == 3 && std::strlen(text) == 10 &&
           day >= 1 && day <= 31 && month >= 1 && month <= 12 && year >= 2000;
}

std::optional<StatusFault> statusFault(const char* text) {
    unsigned pipe = 0, result = 0, times = 0;
    char tail = 0;
    // "20,4,3" gives pipe 20, result 4, three times. A fourth conversion means trailing text, and
    // the range checks keep the casts below from cutting a value down.
    if (std::sscanf(text, "%u,%u,%u%c", &pipe, &result, &times, &tail) != 3 || pipe > 0xFFFF || result > 0xFF)
        return std::nullopt;
    return StatusFault{static_cast<std::uint16_t>(pipe), static_cast<std::uint8_t>(result), times};
}

std::optional<BlockFaultPlan> blockFault(const std::string& text) {
    const auto comma = text.find(',');
    if (comma == std::string::npos) return std::nullopt;
    const std::string kind = text.substr(0, comma);
    // For "drop,2" the comma is at 4, so the number is read from index 5 and the kind is the text
    // before the comma. A second comma makes number fail.
    const auto n = number(text.c_str() + comma + 1);
    if (!n) return std::nullopt;
    if (kind == "drop") return BlockFaultPlan{vcomemu::BlockFault::Drop, *n};
    if (kind == "duplicate") return BlockFaultPlan{vcomemu::BlockFault::Duplicate, *n};
    if (kind == "swap") return BlockFaultPlan{vcomemu::BlockFault::Swap, *n};
    return std::nullopt;
}

std::optional<vcomemu::Bytes> hexBytes(const std::string& text) {
    if (text.empty() || text.size() % 2 != 0) return std::nullopt;
    vcomemu::Bytes out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        // The pair is copied out so that strtoul cannot read on into the following digits; an end
        // short of 2 reveals a character that is not hex. "7151" gives the bytes 0x71 and 0x51,
        // while "715" has already failed the even-length test.
        const std::string pair = text.substr(i, 2);
        const unsigned long v = std::strtoul(pair.c_str(), &end, 16);
        if (end != pair.c_str() + 2) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

const char* directionText(vcomemu::Direction d) {
    switch (d) {
        case vcomemu::Direction::Received: return "<<";
        case vcomemu::Direction::Sent: return ">>";
        default: return "--";
    }
}

// printed is the caller's cursor: each call starts at the first entry not yet shown and moves it
// on, so entries added later appear on the next call. An entry without a frame shows only its size
// and note. An Ack may read "<< pipe 20 VCOM_ID_ACK cmd 5 position 490 20 bytes". stderr is used
// because stdout carries the address lines.
void printJournal(const vcomemu::Journal& journal, std::size_t& printed) {
    const auto entries = journal.entries();
    for (; printed < entries.size(); ++printed) {
        const auto& e = entries[printed];
        std::string line = directionText(e.direction);
        if (e.frame) {
            line += " pipe " + std::to_string(e.frame->pipe) + " " + std::string(vcomemu::idName(e.frame->id));
            if (e.frame->is(vcomemu::VcomId::Status)) line += " result " + std::to_string(e.frame->result);
            if (e.frame->is(vcomemu::VcomId::CmdSend) || e.frame->is(vcomemu::VcomId::Ack))
                line += " cmd " + std::to_string(e.frame->cmd) + " position " + std::to_string(e.frame->position);
        }
        line += " " + std::to_string(e.raw.size()) + " bytes";
        if (!e.note.empty()) line += " (" + e.note + ")";
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}


// Sets both fields every time, so a later --generation fully replaces an earlier one.
void setGeneration(vcomemu::VersionInfo& v, vcomemu::Generation g) {
    if (g == vcomemu::Generation::Fr2) {
        v.verProto = 0x20003;
        v.cfgVer = 0x305;
    } else {
        v.verProto = 0xA0001;
        v.cfgVer.reset();
    }
}

// False (after a message) for arguments that make no sense.
bool parse(int argc, char** argv, Settings& s, bool& help) {
    setGeneration(s.version, vcomemu::Generation::Fr2);
    // The service reads the firmware build date as day.month.year.
    s.version.fwBuildDateTime = "01.03.2024";
    std::optional<std::uint32_t> verProto;
    // Two levels of optional: the outer one is empty when --cfg-ver was not given, the inner one
    // is empty for "none". After "--cfg-ver none --generation fr2" the inner empty value still
    // replaces the 0x305 set by the generation.
    std::optional<std::optional<std::uint32_t>> cfgVer;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        // Checks that a value follows and steps i over it, so the loop does not take the value for
        // an option. When it is missing, i runs past the end, which is harmless because the
        // callers return false at once.
        const auto needValue = [&]() {
            if (!value) std::fprintf(stderr, "tv-vcom-emulator: %s needs a value\n", a.c_str());
            ++i;
            return value != nullptr;
        };
        if (a == "--tcp") s.tcp = true;
        else if (a == "--pty") s.pty = true;
        else if (a == "--journal") s.trace = true;
        else if (a == "--silent") s.silent = true;
        else if (a == "--help" || a == "-h") help = true;
        else if (a == "--generation") {
            if (!needValue()) return false;
            if (!std::strcmp(value, "fr2")) setGeneration(s.version, vcomemu::Generation::Fr2);
            else if (!std::strcmp(value, "fr3")) setGeneration(s.version, vcomemu::Generation::Fr3);
            else return std::fprintf(stderr, "tv-vcom-emulator: unknown generation %s\n", value), false;
        } else if (a == "--ver-proto") {
            if (!needValue()) return false;
            // The test is for a parsed value, not a non-zero one, so 0 is accepted. The comma
            // operator prints the message and then yields false; the same form is used for the
            // other errors.
            if (!(verProto = number(value))) return std::fprintf(stderr, "tv-vcom-emulator: bad --ver-proto\n"), false;
        } else if (a == "--cfg-ver") {
            if (!needValue()) return false;
            if (!std::strcmp(value, "none")) cfgVer = std::optional<std::uint32_t>{};
            else if (auto n = number(value)) cfgVer = n;
            else return std::fprintf(stderr, "tv-vcom-emulator: bad --cfg-ver\n"), false;
        } else if (a == "--password") {
            if (!needValue()) return false;
            s.password = value;
        } else if (a == "--bad-crc") {
            if (!needValue()) return false;
            auto n = number(value);
            if (!n) return std::fprintf(stderr, "tv-vcom-emulator: bad --bad-crc\n"), false;
            s.badCrc = *n;
        } else if (a == "--fw-date") {
            if (!needValue()) return false;
            unsigned d = 0, m = 0, y = 0;
            if (!firmwareDate(value, d, m, y)) return std::fprintf(stderr, "tv-vcom-emulator: bad --fw-date\n"), false;
            s.version.fwBuildDateTime = value;
        } else if (a == "--clock") {
            if (!needValue()) return false;
            if (!(s.clock = vcomemu::parseLocalTime(value)))
                return std::fprintf(stderr, "tv-vcom-emulator: bad --clock\n"), false;
        } else if (a == "--status") {
            if (!needValue()) return false;
            auto f = statusFault(value);
            if (!f) return std::fprintf(stderr, "tv-vcom-emulator: bad --status\n"), false;
            // Repeated --status options add up, as do --block-fault ones, whereas a repeated count
            // such as --bad-crc keeps only the last value.
            s.statusFaults.push_back(*f);
        } else if (a == "--block-fault") {
            if (!needValue()) return false;
            auto f = blockFault(value);
            if (!f) return std::fprintf(stderr, "tv-vcom-emulator: bad --block-fault\n"), false;
            s.blockFaults.push_back(*f);
        } else if (a == "--ignore" || a == "--wrong-ack-echo") {
            if (!needValue()) return false;
            auto n = number(value);
            if (!n) return std::fprintf(stderr, "tv-vcom-emulator: bad %s\n", a.c_str()), false;
            (a == "--ignore" ? s.ignore : s.wrongAckEcho) = *n;
        } else if (a == "--freeze-after") {
            if (!needValue()) return false;
            auto n = number(value);
            if (!n) return std::fprintf(stderr, "tv-vcom-emulator: bad --freeze-after\n"), false;
            s.freezeAfter = *n;
        } else if (a == "--noise") {
            if (!needValue()) return false;
            auto b = hexBytes(value);
            if (!b) return std::fprintf(stderr, "tv-vcom-emulator: bad --noise\n"), false;
            s.noise = *b;
        } else {
            std::fprintf(stderr, "tv-vcom-emulator: unknown argument %s (see --help)\n", a.c_str());
            return false;
        }
    }
    // Explicit values win over the generation's, whatever their order.
    if (verProto) s.version.verProto = *verProto;
    if (cfgVer) s.version.cfgVer = *cfgVer;
    if (!s.tcp && !s.pty) s.tcp = true;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    bool help = false;
    // --help only sets a flag and parsing goes on, so a bad argument next to it still ends with
    // code 2 and no help text. Code 1 is kept for a transport that cannot be opened.
    if (!parse(argc, argv, settings, help)) return 2;
    if (help) {
        std::fputs(kHelp, stdout);
        return 0;
    }

    // Signals are taken through a descriptor, so the emulator's own thread
    // never sees them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // New threads inherit the signal mask, so this has to run before the emulator can start any.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    const int sfd = signalfd(-1, &set, SFD_CLOEXEC);

    vcomemu::Options options;
    options.version = settings.version;
    vcomemu::VcomEmulator emu(options);
    emu.setHandler(10, std::make_shared<vcomemu::ProgramStores>(std::make_shared<vcomemu::RegisterClock>(settings.clock)));
    auto fiscal = vcomemu::installFiscalPipes(emu);  // fr2/fr3 fiscal commands
    // A copy of the fiscal state: the changes below reach the model only through setState, and
    // fields not touched here keep the model's own values.
    auto state = fiscal->state();
    if (settings.password) state.password = *settings.password;
    // The result can be ignored, since the text is either the default or was accepted by the same
    // function in parse.
    firmwareDate(settings.version.fwBuildDateTime.c_str(), state.firmwareDay, state.firmwareMonth, state.firmwareYear);
    state.model = settings.version.model;
    state.firmwareVersion = settings.version.fwVer;
    if (settings.version.serialNumber) state.serialNumber = *settings.version.serialNumber;
    fiscal->setState(state);
    // Faults are set before either transport starts, so they hold from the first frame on. The
    // calls are skipped for zero counts and empty noise.
    if (settings.silent) emu.setSilent(true);
    if (settings.badCrc) emu.corruptCrc(settings.badCrc);
    for (const StatusFault& f : settings.statusFaults) emu.injectStatus(f.pipe, f.result, f.times);
    for (const BlockFaultPlan& f : settings.blockFaults) emu.injectBlockFault(f.fault, f.block);
    if (settings.ignore) emu.ignoreNext(settings.ignore);
    if (!settings.noise.empty()) emu.setNoiseBetweenFrames(settings.noise);
    if (settings.wrongAckEcho) emu.wrongAckEcho(settings.wrongAckEcho);
    // Tests whether the option was given, not its value, so "--freeze-after 0" is passed on as
    // well.
    if (settings.freezeAfter) emu.freezeAfterAcks(*settings.freezeAfter);
    if (settings.tcp) {
        if (!emu.startTcp()) {
            std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
            return 1;
        }
        // The port is ephemeral, so it can be printed only after startTcp has succeeded.
        std::printf("tcp 127.0.0.1:%u\n", static_cast<unsigned>(emu.tcpPort()));
    }
    if (settings.pty) {
        if (!emu.startPty()) {
            std::fprintf(stderr, "cannot open a pseudo-terminal\n");
            return 1;
        }
        std::printf("pty %s\n", emu.devicePath().c_str());
    }
    // stdout is fully buffered when it is a pipe; without the flush a parent process waiting for
    // the address lines would not get them while the loop runs.
    std::fflush(stdout);

    std::size_t printed = 0;
    std::string input;
    for (;;) {
        // revents starts at 0 and stays so for a descriptor that poll is not given, so the test of
        // fds[1] holds without a signal descriptor too. The 100 ms timeout lets the journal be
        // printed while stdin is quiet.
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {sfd, POLLIN, 0}};
        ::poll(fds, sfd >= 0 ? 2 : 1, 100);
        if (settings.trace) printJournal(emu.journal(), printed);
        if (fds[1].revents & POLLIN) break;
        // When the writer closes a pipe, poll may report POLLHUP without POLLIN. The read then
        // returns 0, which ends the loop.
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char buf[256];
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) break;
            input.append(buf, static_cast<std::size_t>(n));
            // Input may arrive in any split, so an unfinished line stays in the string: "dr"
            // followed by "op\n" still makes one "drop". The whole line is compared, so "dropped"
            // does not count, and several lines from one read are handled in turn.
            for (auto end = input.find('\n'); end != std::string::npos; end = input.find('\n')) {
                if (input.compare(0, end, "drop") == 0) emu.dropConnection();
                input.erase(0, end + 1);
            }
        }
    }
    emu.stop();
    if (sfd >= 0) ::close(sfd);
    return 0;
}
