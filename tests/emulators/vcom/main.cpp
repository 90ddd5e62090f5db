// tv-vcom-emulator: a Vcom-family register for end-to-end runs of the service.
//
// Prints "tcp 127.0.0.1:<port>" and/or "pty <device path>" on stdout, one line
// each, then serves until stdin is closed or SIGINT/SIGTERM arrives. It
// serves a whole session of the generation it is told (the version answer,
// the configuration format and the fr2/fr3 fiscal commands); see --help.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "tests/emulators/vcom/MessageLayer.h"
#include "tests/emulators/vcom/VcomEmulator.h"

namespace {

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
    "\n"
    "Faults:\n"
    "  --silent              receive frames but never answer\n"
    "  --bad-crc N           corrupt the CRC of the next N frames the register writes\n"
    "\n"
    "Diagnostics:\n"
    "  --journal             write every frame to stderr as it passes\n"
    "  --help                this text\n";

struct Settings {
    bool tcp = false;
    bool pty = false;
    bool trace = false;
    bool silent = false;
    unsigned badCrc = 0;
    std::optional<std::string> password;
    vcomemu::VersionInfo version;
};

const char* directionText(vcomemu::Direction d) {
    switch (d) {
        case vcomemu::Direction::Received: return "<<";
        case vcomemu::Direction::Sent: return ">>";
        default: return "--";
    }
}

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

std::optional<std::uint32_t> number(const char* text) {
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(text, &end, 0);
    if (end == text || *end != '\0' || errno == ERANGE || v > 0xFFFFFFFFul || text[0] == '-') return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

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
    std::optional<std::uint32_t> verProto;
    std::optional<std::optional<std::uint32_t>> cfgVer;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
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
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    const int sfd = signalfd(-1, &set, SFD_CLOEXEC);

    vcomemu::Options options;
    options.version = settings.version;
    vcomemu::VcomEmulator emu(options);
    auto fiscal = vcomemu::installFiscalPipes(emu);  // fr2/fr3 fiscal commands
    if (settings.password) {
        auto state = fiscal->state();
        state.password = *settings.password;
        fiscal->setState(state);
    }
    if (settings.silent) emu.setSilent(true);
    if (settings.badCrc) emu.corruptCrc(settings.badCrc);
    if (settings.tcp) {
        if (!emu.startTcp()) {
            std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
            return 1;
        }
        std::printf("tcp 127.0.0.1:%u\n", static_cast<unsigned>(emu.tcpPort()));
    }
    if (settings.pty) {
        if (!emu.startPty()) {
            std::fprintf(stderr, "cannot open a pseudo-terminal\n");
            return 1;
        }
        std::printf("pty %s\n", emu.devicePath().c_str());
    }
    std::fflush(stdout);

    std::size_t printed = 0;
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {sfd, POLLIN, 0}};
        ::poll(fds, sfd >= 0 ? 2 : 1, 100);
        if (settings.trace) printJournal(emu.journal(), printed);
        if (fds[1].revents & POLLIN) break;
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char buf[256];
            if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) break;
        }
    }
    emu.stop();
    if (sfd >= 0) ::close(sfd);
    return 0;
}
