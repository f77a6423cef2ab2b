#include "KestrovaneEntry.h"

#include <objbase.h>

#include <memory>

#include "KovaLogging.h"
#include "MainWnd.h"
#include "ProgramFolder.h"

namespace {
constexpr wchar_t kCrashMessage[] = L"出现错误，请将目录下的Kestrovane.dmp反馈给我们，谢谢您的配合！";

// The main window while its loop runs, for the console's events.
HWND volatile g_mainWnd = nullptr;
LONG volatile g_exitAsked = 0;
HANDLE g_ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}  // namespace

BOOL WINAPI OnConsoleEvent(DWORD event) {
  HWND wnd = static_cast<HWND>(
      InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile*>(&g_mainWnd), nullptr, nullptr));
  // Before the window and at a second interrupt the program ends at once.
  if (!wnd || InterlockedExchange(&g_exitAsked, 1) != 0) return FALSE;
  auto* item = new DuiLib::CDuiString(L"Menu_Main_Exit");
  if (!PostMessageW(wnd, WM_MENUCLICK, reinterpret_cast<WPARAM>(item), 0)) {
    delete item;
    return FALSE;
  }
  LOG(INFO) << "the console asks the program to end (" << event << "): ending as the tray menu's exit does";
  // A close ends the process when this returns: not before the program has ended of itself.
  if (event == CTRL_CLOSE_EVENT) WaitForSingleObject(g_ended, 30000);
  return TRUE;
}

void KestrovaneEnded() { SetEvent(g_ended); }

bool IsNtdllModule(const wchar_t* path) {
  if (!path) return false;
  wchar_t name[256] = {0};
  _wsplitpath(path, nullptr, nullptr, name, nullptr);
  return lstrcmpiW(name, L"ntdll") == 0;
}

BOOL CALLBACK MiniDumpCallback(PVOID, const MINIDUMP_CALLBACK_INPUT* input, MINIDUMP_CALLBACK_OUTPUT* output) {
  if (!input || !output) return FALSE;
  switch (input->CallbackType) {
    case ModuleCallback:
      if ((output->ModuleWriteFlags & ModuleWriteDataSeg) && !IsNtdllModule(input->Module.FullPath))
        output->ModuleWriteFlags &= ~ModuleWriteDataSeg;
      return TRUE;
    case ThreadCallback:
    case ThreadExCallback:
    case IncludeThreadCallback:
    case IncludeModuleCallback: return TRUE;
    default: return FALSE;
  }
}

void WriteMiniDump(EXCEPTION_POINTERS* info, const wchar_t* path) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!file || file == INVALID_HANDLE_VALUE) return;
  MINIDUMP_EXCEPTION_INFORMATION exception{};
  exception.ThreadId = GetCurrentThreadId();
  exception.ExceptionPointers = info;
  exception.ClientPointers = FALSE;
  MINIDUMP_CALLBACK_INFORMATION callback{};
  callback.CallbackRoutine = MiniDumpCallback;
  callback.CallbackParam = nullptr;
  MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal, &exception, nullptr, &callback);
  CloseHandle(file);
}

LONG WINAPI TopLevelExceptionFilter(EXCEPTION_POINTERS* info) {
  const std::wstring dump = ProgramFolder() + L"Kestrovane.dmp";
  // No folder, no dump: a bare name would land in whatever folder is current.
  if (dump.size() > wcslen(L"Kestrovane.dmp") && dump.size() <= MAX_PATH) WriteMiniDump(info, dump.c_str());
  FatalAppExitW(0, kCrashMessage);
}

int PinExceptionFilter() {
  // What patching kernel32's entry does on Windows: later filters of the
  // modules or the runtime change nothing.
  host::lock_unhandled_exception_filter();
  return 1;
}

int InstallCrashHandler() {
  SetUnhandledExceptionFilter(TopLevelExceptionFilter);
  return PinExceptionFilter();
}

int KestrovaneMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
  // One interlocked step: two starts at the same moment cannot both be first.
  if (host::InstanceCounter::of_program().Increment() > 1) {
    if (HWND running = FindWindowW(nullptr, kMainWndTitle)) PostMessageW(running, WM_KOVA_SHOW, 0, 0);
    return 0;
  }
  InstallCrashHandler();
  CoInitialize(nullptr);
  kova::logging::ConfigureFromFile(ProgramFolderA() + "conf\\kova-logger.conf");
  LOG(INFO) << "*************************** [Kestrovne START] **************************************";
  DuiLib::CPaintManagerUI::SetInstance(instance);
  int exit_code = 0;
  {
    auto wnd = std::make_unique<CMainWnd>();
    if (!wnd->Create(nullptr, kMainWndTitle, WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_WINDOWEDGE, CW_USEDEFAULT,
                     CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr)) {
      LOG(ERROR) << "the main window could not be created";
      exit_code = 1;
    } else {
      bool visible = IsStartVisible();
      LOG(INFO) << (visible ? "main window shown" : "main window hidden in the tray");
      InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&g_mainWnd), wnd->GetHWND());
      SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
      wnd->RunModal(visible);
      InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&g_mainWnd), nullptr);
    }
  }
  CoUninitialize();
  LOG(INFO) << "*************************** [Kestrovne STOP]  **************************************";
  return exit_code;
}
