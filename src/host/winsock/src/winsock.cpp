// The Windows names of Winsock; the work is done in bsd.cpp.
#include "host/extras.h"
#include <mstcpip.h>
#include <winsock2.h>

#include <cstring>

#include "bsd.h"

static_assert(sizeof(WSABUF) == sizeof(host::ws::Buffer), "WSABUF layout");

int WSAStartup(WORD version, LPWSADATA data) {
  if (!data) return WSAEFAULT;
  std::memset(data, 0, sizeof *data);
  data->wVersion = version;
  data->wHighVersion = 0x0202;
  std::strcpy(data->szDescription, "WinSock 2.0");
  std::strcpy(data->szSystemStatus, "Running");
  // As many sockets as the process may open: its descriptor limit, raised
  // to the most the system allows it.
  const unsigned long limit = host::ws::raise_descriptor_limit();
  data->iMaxSockets = static_cast<unsigned short>(limit > 0xffff ? 0xffff : limit);
  return 0;
}
int WSACleanup() { return 0; }
int WSAGetLastError() { return host::ws::last_error(); }
void WSASetLastError(int code) { host::ws::set_last_error(code); }

SOCKET socket(int af, int type, int protocol) { return host::ws::open_socket(af, type, protocol); }
SOCKET WSASocketW(int af, int type, int protocol, void*, unsigned, DWORD) { return socket(af, type, protocol); }
SOCKET WSASocketA(int af, int type, int protocol, void*, unsigned, DWORD) { return socket(af, type, protocol); }
int closesocket(SOCKET s) { return host::ws::close_socket(s); }
int bind(SOCKET s, const sockaddr* name, int namelen) { return host::ws::bind_socket(s, name, namelen); }
int listen(SOCKET s, int backlog) { return host::ws::listen_socket(s, backlog); }
SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen) { return host::ws::accept_socket(s, addr, addrlen); }
int connect(SOCKET s, const sockaddr* name, int namelen) { return host::ws::connect_socket(s, name, namelen); }
int send(SOCKET s, const char* buf, int len, int) { return host::ws::send_all(s, buf, len); }
int recv(SOCKET s, char* buf, int len, int flags) { return host::ws::receive(s, buf, len, (flags & MSG_PEEK) != 0); }
int shutdown(SOCKET s, int how) { return host::ws::shutdown_socket(s, how); }
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
  return host::ws::set_option(s, level, optname, optval, optlen);
}
int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen) {
  return host::ws::get_option(s, level, optname, optval, optlen);
}
int getsockname(SOCKET s, sockaddr* name, int* namelen) { return host::ws::socket_name(s, name, namelen, false); }
int getpeername(SOCKET s, sockaddr* name, int* namelen) { return host::ws::socket_name(s, name, namelen, true); }

int WSARecv(SOCKET s, LPWSABUF buffers, DWORD count, LPDWORD received, LPDWORD flags, LPWSAOVERLAPPED overlapped,
            LPWSAOVERLAPPED_COMPLETION_ROUTINE routine) {
  if (!buffers || count == 0) {
    WSASetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  if (routine) {  // completion routines are not used by the suite
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  if (flags) *flags = 0;
  if (!overlapped) {
    int n = recv(s, buffers[0].buf, static_cast<int>(buffers[0].len), 0);
    if (n < 0) return SOCKET_ERROR;
    if (received) *received = static_cast<DWORD>(n);
    return 0;
  }
  return host::ws::start_receive(s, reinterpret_cast<host::ws::Buffer*>(buffers), count, overlapped);
}

int WSASend(SOCKET s, LPWSABUF buffers, DWORD count, LPDWORD sent, DWORD, LPWSAOVERLAPPED overlapped,
            LPWSAOVERLAPPED_COMPLETION_ROUTINE routine) {
  if (overlapped || routine) {  // only blocking sends are used
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  DWORD total = 0;
  for (DWORD i = 0; i < count; ++i) {
    int n = send(s, buffers[i].buf, static_cast<int>(buffers[i].len), 0);
    if (n < 0) return SOCKET_ERROR;
    total += static_cast<DWORD>(n);
  }
  if (sent) *sent = total;
  return 0;
}

u_short htons(u_short v) { return host::ws::swap16(v); }
u_short ntohs(u_short v) { return host::ws::swap16(v); }
u_long htonl(u_long v) { return host::ws::swap32(v); }
u_long ntohl(u_long v) { return host::ws::swap32(v); }
unsigned long inet_addr(const char* text) { return host::ws::parse_ipv4(text); }
char* inet_ntoa(in_addr addr) { return const_cast<char*>(host::ws::format_ipv4(addr.s_addr)); }

hostent* gethostbyname(const char* name) {
  // Per-thread storage, like Winsock's per-thread hostent.
  static thread_local hostent he;
  static thread_local std::uint32_t addr;
  static thread_local char* list[2];
  static thread_local char hname[256];
  if (!host::ws::resolve_ipv4(name, &addr)) return nullptr;
  std::strncpy(hname, name, sizeof hname - 1);
  list[0] = reinterpret_cast<char*>(&addr);
  list[1] = nullptr;
  he = {hname, nullptr, AF_INET, 4, list};
  return &he;
}

int gethostname(char* name, int namelen) { return host::ws::host_name(name, namelen); }

HANDLE CreateIoCompletionPort(HANDLE file, HANDLE existing_port, ULONG_PTR key, DWORD) {
  return host::ws::create_port(file, existing_port, key);
}
BOOL GetQueuedCompletionStatus(HANDLE port, LPDWORD bytes, PULONG_PTR key, LPOVERLAPPED* overlapped, DWORD ms) {
  return host::ws::wait_port(port, bytes, key, overlapped, ms);
}
BOOL GetQueuedCompletionStatusEx(HANDLE port, LPOVERLAPPED_ENTRY entries, ULONG count, PULONG removed, DWORD ms, BOOL) {
  static_assert(sizeof(OVERLAPPED_ENTRY) == sizeof(host::ws::PortEntry), "one layout for both halves");
  return host::ws::wait_port_many(port, reinterpret_cast<host::ws::PortEntry*>(entries), count, removed, ms);
}
DWORD GetTcpPeerOwner(SOCKET s, BOOL* same_user, DWORD* owner) { return host::ws::peer_owner(s, same_user, owner); }
DWORD GetTcpPeerOwnerByAddress(const sockaddr* self, int self_length, const sockaddr* peer, int peer_length,
                               BOOL* same_user, DWORD* owner) {
  return host::ws::peer_owner_of(self, self_length, peer, peer_length, same_user, owner);
}

BOOL PostQueuedCompletionStatus(HANDLE port, DWORD bytes, ULONG_PTR key, LPOVERLAPPED overlapped) {
  return host::ws::post_port(port, bytes, key, overlapped);
}
