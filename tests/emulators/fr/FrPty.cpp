/*
 * Creates a pseudo-terminal pair, sets both ends raw and feeds bytes to the master side. open()
 * leaves the master non-blocking, and writeAll() relies on that to wait in poll, where a wake
 * descriptor can interrupt it. close() resets both descriptors to -1, so open(), its failure paths
 * and the destructor can call it repeatedly.
 */
#include "tests/emulators/fr/FrPty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace tv::fremu {

namespace {

// Raw 8N1 without echo or signal characters: bytes such as 0x03, 0x0A, 0x0D,
// 0x11 and 0x13 must pass both ways unchanged.
bool makeRaw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return false;
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

}  // namespace

PtyMaster::~PtyMaster() { close(); }

bool PtyMaster::open() {
    close();
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) return false;
    char name[128] = {};
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
        // close() may overwrite errno, so the cause is kept for the caller.
        const int saved = errno;
        close();
        errno = saved;
        return false;
    }
    slavePath_ = name;
    slaveHold_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slaveHold_ < 0 || !makeRaw(slaveHold_) || !makeRaw(master_)) {
        const int saved = errno;
        close();
        errno = saved;
        return false;
    }
    const int flags = fcntl(master_, F_GETFL);
    fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    return true;
}

void PtyMaster::close() {
    if (slaveHold_ >= 0) ::close(slaveHold_);
    if (master_ >= 0) ::close(master_);
    slaveHold_ = master_ = -1;
}

bool PtyMaster::writeAll(std::span<const uint8_t> bytes, int wakeFd) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        // Reached when the pty buffer is full or a signal interrupted the write. The 100 ms bounds
        // one wait, not the whole call: after a timeout the loop tries the write again.
        pollfd fds[2] = {{master_, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, 100) < 0 && errno != EINTR) return false;
        // Part of the bytes may already be written when the wake ends the call.
        if (fds[1].revents & POLLIN) return false;
    }
    return true;
}

}  // namespace tv::fremu
