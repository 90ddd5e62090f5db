/*
 * Polls with a zero time-out, so it neither waits nor consumes received data.
 */
#include "platform/PeerGone.h"

#include <poll.h>

namespace platform {

bool peerGone(int socketFd)
{
    pollfd p{};
    p.fd = socketFd;
    p.events = POLLRDHUP;
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

} // namespace platform
