// The BSD half of Winsock, with types that name no socket structure so that
// both halves can include it.
#pragma once

#include "host/extras.h"
#include <cstdint>

#include "host/base.h"

namespace host::ws {
struct Buffer {  // the layout of WSABUF
  ULONG len;
  char* buf;
};

int last_error();
void set_last_error(int code);
UINT_PTR open_socket(int af, int type, int protocol);
int close_socket(UINT_PTR s);
int bind_socket(UINT_PTR s, const void* name, int namelen);
int listen_socket(UINT_PTR s, int backlog);
UINT_PTR accept_socket(UINT_PTR s, void* addr, int* addrlen);
int connect_socket(UINT_PTR s, const void* name, int namelen);
int send_all(UINT_PTR s, const char* buf, int len);
int receive(UINT_PTR s, char* buf, int len, bool peek);
int shutdown_socket(UINT_PTR s, int how);
int set_option(UINT_PTR s, int level, int optname, const char* optval, int optlen);
int get_option(UINT_PTR s, int level, int optname, char* optval, int* optlen);
int socket_name(UINT_PTR s, void* name, int* namelen, bool peer);
int start_receive(UINT_PTR s, Buffer* buffers, DWORD count, OVERLAPPED* overlapped);
std::uint16_t swap16(std::uint16_t v);
std::uint32_t swap32(std::uint32_t v);
std::uint32_t parse_ipv4(const char* text);
const char* format_ipv4(std::uint32_t addr);
bool resolve_ipv4(const char* name, std::uint32_t* addr);
int host_name(char* name, int namelen);
HANDLE create_port(HANDLE file, HANDLE existing_port, ULONG_PTR key);
BOOL wait_port(HANDLE port, DWORD* bytes, ULONG_PTR* key, OVERLAPPED** overlapped, DWORD ms);
struct PortEntry {  // the layout of OVERLAPPED_ENTRY
  ULONG_PTR key;
  OVERLAPPED* overlapped;
  ULONG_PTR internal;
  DWORD bytes;
};
BOOL wait_port_many(HANDLE port, PortEntry* entries, ULONG count, ULONG* removed, DWORD ms);
BOOL post_port(HANDLE port, DWORD bytes, ULONG_PTR key, OVERLAPPED* overlapped);
// GetTcpPeerOwner (peer.cpp).
DWORD peer_owner(UINT_PTR s, BOOL* same_user, DWORD* owner);
// GetTcpPeerOwnerByAddress: the addresses as the suite gives them.
DWORD peer_owner_of(const void* self, int self_length, const void* peer, int peer_length, BOOL* same_user,
                    DWORD* owner);
// Raises the process's soft descriptor limit to its hard one; the limit now.
unsigned long raise_descriptor_limit();
}  // namespace host::ws
