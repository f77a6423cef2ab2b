// Who holds the other end of a TCP connection on this machine.
//
// Windows tells it through the IP helper (GetExtendedTcpTable names the
// process that owns each connection, and that process's token its user).
// The local server asks one thing of it, for one connection at a time:
// whether the other end belongs to the user this process runs as; this
// socket extension answers that in one call.
#pragma once

#include <winsock2.h>

#ifndef ERROR_NOT_FOUND
#define ERROR_NOT_FOUND 1168L
#endif

// For the connection `s` (connected or accepted): NO_ERROR, with *same_user
// TRUE when the socket at its other end belongs to the user this process
// runs as, and *owner (may be null) a number of that user, the same for all
// of its connections; ERROR_NOT_FOUND when no socket of this machine is at
// the other end (it is remote, has gone or been closed by its program, or
// `s` is not connected);
// ERROR_INVALID_PARAMETER for a socket that is not a TCP socket;
// ERROR_NOT_SUPPORTED when the system cannot be asked.
DWORD GetTcpPeerOwner(SOCKET s, BOOL* same_user, DWORD* owner);
// The same for an accepted connection whose two addresses the caller holds
// already: `self` its own (the listener's address, where that is one
// address) and `peer` the one accept gave. Nothing is asked of the socket
// itself: one question to the system for each connection. A pair of
// addresses that is no connection of this machine is ERROR_NOT_FOUND;
// ERROR_INVALID_PARAMETER for addresses that are not IPv4 or IPv6 ones.
DWORD GetTcpPeerOwnerByAddress(const sockaddr* self, int self_length, const sockaddr* peer, int peer_length,
                               BOOL* same_user, DWORD* owner);
