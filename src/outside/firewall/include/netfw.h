// The Windows Firewall interfaces of the firewall manager (HNetCfg.FwMgr), in
// their table order. The stand-in implements what the suite reads: the
// current profile and its FirewallEnabled switch; the other slots answer
// E_NOTIMPL.
//
// The switch of each profile is the registry value Windows keeps it in:
// SYSTEM\CurrentControlSet\Services\SharedAccess\Parameters\FirewallPolicy
// \DomainProfile and \StandardProfile below HKEY_LOCAL_MACHINE, DWORD
// "EnableFirewall"; 0 is off, anything else or a missing value on (the
// Windows default). The current profile is the standard one.
#pragma once

#include <oaidl.h>
#include <objbase.h>

enum NET_FW_PROFILE_TYPE {
  NET_FW_PROFILE_DOMAIN = 0,
  NET_FW_PROFILE_STANDARD = 1,
  NET_FW_PROFILE_CURRENT = 2,
  NET_FW_PROFILE_TYPE_MAX = 3,
};

// {304CE942-6E39-40D8-943A-B913C40C9CD4}
inline constexpr CLSID CLSID_NetFwMgr = {0x304CE942, 0x6E39, 0x40D8, {0x94, 0x3A, 0xB9, 0x13, 0xC4, 0x0C, 0x9C, 0xD4}};
// {F7898AF5-CAC4-4632-A2EC-DA06E5111AF2}
inline constexpr IID IID_INetFwMgr = {0xF7898AF5, 0xCAC4, 0x4632, {0xA2, 0xEC, 0xDA, 0x06, 0xE5, 0x11, 0x1A, 0xF2}};
// {D46D2478-9AC9-4008-9DC7-5563CE5536CC}
inline constexpr IID IID_INetFwPolicy = {0xD46D2478, 0x9AC9, 0x4008, {0x9D, 0xC7, 0x55, 0x63, 0xCE, 0x55, 0x36, 0xCC}};
// {174A0DDA-E9F9-449D-993B-21AB667CA456}
inline constexpr IID IID_INetFwProfile = {0x174A0DDA, 0xE9F9, 0x449D, {0x99, 0x3B, 0x21, 0xAB, 0x66, 0x7C, 0xA4, 0x56}};

#define NETFW_PROGID L"HNetCfg.FwMgr"

struct INetFwProfile : IDispatch {
  STDMETHOD(get_Type)(NET_FW_PROFILE_TYPE* type) = 0;
  STDMETHOD(get_FirewallEnabled)(VARIANT_BOOL* enabled) = 0;
  STDMETHOD(put_FirewallEnabled)(VARIANT_BOOL enabled) = 0;
  STDMETHOD(get_ExceptionsNotAllowed)(VARIANT_BOOL* not_allowed) = 0;
  STDMETHOD(put_ExceptionsNotAllowed)(VARIANT_BOOL not_allowed) = 0;
  STDMETHOD(get_NotificationsDisabled)(VARIANT_BOOL* disabled) = 0;
  STDMETHOD(put_NotificationsDisabled)(VARIANT_BOOL disabled) = 0;
  STDMETHOD(get_UnicastResponsesToMulticastBroadcastDisabled)(VARIANT_BOOL* disabled) = 0;
  STDMETHOD(put_UnicastResponsesToMulticastBroadcastDisabled)(VARIANT_BOOL disabled) = 0;
  STDMETHOD(get_RemoteAdminSettings)(IDispatch** settings) = 0;
  STDMETHOD(get_IcmpSettings)(IDispatch** settings) = 0;
  STDMETHOD(get_GloballyOpenPorts)(IDispatch** ports) = 0;
  STDMETHOD(get_Services)(IDispatch** services) = 0;
  STDMETHOD(get_AuthorizedApplications)(IDispatch** apps) = 0;
};

struct INetFwPolicy : IDispatch {
  STDMETHOD(get_CurrentProfile)(INetFwProfile** profile) = 0;
  STDMETHOD(GetProfileByType)(NET_FW_PROFILE_TYPE type, INetFwProfile** profile) = 0;
};

struct INetFwMgr : IDispatch {
  STDMETHOD(get_LocalPolicy)(INetFwPolicy** policy) = 0;
  STDMETHOD(get_CurrentProfileType)(NET_FW_PROFILE_TYPE* type) = 0;
  STDMETHOD(RestoreDefaults)() = 0;
  STDMETHOD(IsPortAllowed)
  (BSTR image, LONG ip_version, LONG port, BSTR local_address, LONG protocol, VARIANT* allowed,
   VARIANT* restricted) = 0;
  STDMETHOD(IsIcmpTypeAllowed)
  (LONG ip_version, BSTR local_address, BYTE type, VARIANT* allowed, VARIANT* restricted) = 0;
};
