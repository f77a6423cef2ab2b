// The Microsoft extensions of Winsock the suite's local server uses: AcceptEx
// on a listener associated with a completion port.
#pragma once

#include <winsock2.h>

#define SO_UPDATE_ACCEPT_CONTEXT 0x700B

using LPINT = int*;

// Accepts the next connection into `accept_socket` (made by the caller, not
// bound or connected): returns FALSE with WSA_IO_PENDING, and the completion
// (the listener's key, `overlapped`, zero bytes) reaches the port the listener
// is associated with once a connection is taken; calls on one listener are
// served in the order they were made. Closing the listener ends each pending
// call, closing its accept socket ends that one, with ERROR_OPERATION_ABORTED.
// `output` receives the local and then the remote address, each area at least
// sizeof(sockaddr_in) + 16 bytes. Only a listener associated with a port is
// served, and the first bytes are not received with the connection
// (`receive_data_length` must be 0): WSAEINVAL otherwise.
BOOL AcceptEx(SOCKET listen_socket, SOCKET accept_socket, PVOID output, DWORD receive_data_length,
              DWORD local_address_length, DWORD remote_address_length, LPDWORD bytes_received, LPOVERLAPPED overlapped);
// The addresses AcceptEx wrote into `output`, with the same three lengths.
void GetAcceptExSockaddrs(PVOID output, DWORD receive_data_length, DWORD local_address_length,
                          DWORD remote_address_length, sockaddr** local, LPINT local_length, sockaddr** remote,
                          LPINT remote_length);
