# The files that a unity build compiles on their own, outside their target's
# batches: a name of their own file (a constant, a helper, a fixture's
# neighbour in the anonymous namespace) is also a file-local name of a file
# before them in the batch, they read the Linux socket headers that the
# platform layer's <winsock2.h> cannot precede, or they would draw what they
# need into every program that links one of their neighbours. Kept here in
# one place, so that a component's build file stays as it is whether the
# build is a unity build or not.
#
# kova_unity_apart(<target> <files of the source tree, from its root>...)
function(kova_unity_apart target)
  if(NOT TARGET ${target})
    return()
  endif()
  list(TRANSFORM ARGN PREPEND ${CMAKE_SOURCE_DIR}/)
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# kova_unity_off(<target>...): targets compiled file by file.
function(kova_unity_off)
  foreach(target IN LISTS ARGN)
    if(TARGET ${target})
      set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
    endif()
  endforeach()
endfunction()

# The platform layer.
kova_unity_apart(host_crypt_objects src/host/crypt/src/prov.cpp)
kova_unity_apart(host_cryptmsg_objects src/host/cryptmsg/src/message.cpp src/host/cryptmsg/src/sign_message.cpp)
kova_unity_apart(host_files_objects src/host/files/src/devices.cpp)
kova_unity_apart(host_registry_objects src/host/registry/src/envelope.cpp)
kova_unity_apart(host_setupapi_objects src/host/setupapi/src/setupapi.cpp)
kova_unity_apart(host_sysinfo_objects src/host/sysinfo/src/interfaces.cpp)
kova_unity_apart(host_winsock_objects src/host/winsock/src/bsd.cpp src/host/winsock/src/peer.cpp)

# The suite. A static library's batch is one object, which a program links
# whole when it needs any file of it: the base library's files that log stay
# apart, so that a program that does not log links none of easylogging++.
kova_unity_apart(kova_common src/common/src/InetStatus.cpp src/common/src/VersionInfo.cpp
  src/common/src/VersionListFetch.cpp)
kova_unity_apart(cipherdesk_core src/cipherdesk/src/Encryptor.cpp src/cipherdesk/src/MainCryptWin.cpp)
# The main window's dialog tests put functions of their own in place of
# some of the core library's and link neither its logging nor most of its
# pages, which holds only while both libraries' objects are their files one
# by one.
kova_unity_off(kestrovane_core kestrovane_pages)
kova_unity_apart(kestrovaneupdate_core src/kestrovaneupdate/src/UpdatePackage.cpp)
kova_unity_apart(solvara_service src/solvara/service/src/RestHttp.cpp)

# The tests.
kova_unity_apart(browser_tests tests/browser/https_page_test.cpp tests/browser/pin_guard_page_test.cpp)
kova_unity_apart(cipherdesk_tests tests/cipherdesk/desktop_test.cpp)
kova_unity_apart(desktop_suite_tests tests/desktop/focus_test.cpp tests/desktop/screen_reader_pin_test.cpp)
kova_unity_apart(desktop_session_tests tests/desktop/envelope_open_test.cpp)
kova_unity_apart(duilib_tests tests/duilib/accessible_test.cpp tests/duilib/paint_test.cpp tests/duilib/window_test.cpp)
kova_unity_apart(host_files_tests tests/host_files/private_root_test.cpp tests/host_files/profile_test.cpp)
kova_unity_apart(host_sysinfo_tests tests/host_sysinfo/linux_interfaces.cpp)
kova_unity_apart(hostprobe_tests tests/host_sysinfo/linux_interfaces.cpp)
kova_unity_apart(host_ui_tests tests/host_ui/rules_test.cpp)
kova_unity_apart(host_winsock_tests tests/host_winsock/peer_owner_test.cpp)
kova_unity_apart(kestrovane_commands_tests tests/kestrovane_commands/outside_renewal_test.cpp)
kova_unity_apart(kestrovane_daily_tests tests/kestrovane_daily/updates_test.cpp)
kova_unity_apart(kestrovaneupdate_tests tests/kestrovaneupdate/program_test.cpp)
kova_unity_apart(keyif_tests tests/keyif/mtoken_k_test.cpp)
kova_unity_apart(mfc_tests tests/mfc/accessible_test.cpp tests/mfc/dialog_view_test.cpp tests/mfc/list_test.cpp
  tests/mfc/unicode_test.cpp)
kova_unity_apart(renewagent_tests tests/renewagent/errors_test.cpp tests/renewagent/pkiatv_test.cpp
  tests/renewagent/renew_test.cpp tests/renewagent/server_limits_test.cpp)
kova_unity_apart(warden_tests tests/warden/autostart_test.cpp)
