#pragma once
// Whether the peer of a connected socket has gone: it shut its side, reset
// the connection, or the socket failed. An answer written now would be lost,
// though the first write to a peer that shut its side still succeeds, so the
// servers ask before writing an answer whose loss matters.

namespace platform {

bool peerGone(int socketFd);

} // namespace platform
