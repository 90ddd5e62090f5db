// tv-vcom-emulator: a Vcom-family register for end-to-end runs of the service.
//
//   tv-vcom-emulator [--tcp] [--pty] [--journal]
//
// Prints "tcp 127.0.0.1:<port>" and/or "pty <device path>" on stdout, one line
// each, then serves until stdin is closed or SIGINT/SIGTERM arrives. With
// --journal every frame is written to stderr as it passes.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/emulators/vcom/MessageLayer.h"
#include "tests/emulators/vcom/VcomEmulator.h"

namespace {

void usage() { std::fprintf(stderr, "usage: tv-vcom-emulator [--tcp] [--pty] [--journal]\n"); }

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

}  // namespace

int main(int argc, char** argv) {
    bool tcp = false, pty = false, trace = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--tcp")) tcp = true;
        else if (!std::strcmp(argv[i], "--pty")) pty = true;
        else if (!std::strcmp(argv[i], "--journal")) trace = true;
        else {
            usage();
            return 2;
        }
    }
    if (!tcp && !pty) tcp = true;

    // Signals are taken through a descriptor, so the emulator's own thread
    // never sees them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    const int sfd = signalfd(-1, &set, SFD_CLOEXEC);

    vcomemu::VcomEmulator emu;
    vcomemu::installFiscalPipes(emu);  // fr2/fr3 fiscal commands
    if (tcp) {
        if (!emu.startTcp()) {
            std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
            return 1;
        }
        std::printf("tcp 127.0.0.1:%u\n", static_cast<unsigned>(emu.tcpPort()));
    }
    if (pty) {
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
        if (trace) printJournal(emu.journal(), printed);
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
