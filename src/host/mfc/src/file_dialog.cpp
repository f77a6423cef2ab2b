// The common file dialogs as modal dialogs of this layer.
#include "host/extras.h"
#include <atomic>

#include "afxwin.h"
#include "commdlg.h"
#include "host/files.h"

namespace {

thread_local DWORD t_error = 0;

bool is_absolute(const std::wstring& p) {
  return (p.size() >= 2 && p[1] == L':') || (!p.empty() && (p[0] == L'\\' || p[0] == L'/'));
}

// "d:/" + "out\\1.txt" -> "d:\\out\\1.txt"; Windows hands back backslashes.
std::wstring join(const std::wstring& dir, const std::wstring& name) {
  std::wstring p = dir.empty() || is_absolute(name) ? name : dir + L"\\" + name;
  for (auto& c : p)
    if (c == L'/') c = L'\\';
  std::wstring out;
  for (size_t i = 0; i < p.size(); ++i)
    if (!(p[i] == L'\\' && !out.empty() && out.back() == L'\\' && i > 1)) out += p[i];
  return out;
}

std::wstring folder_of(const std::wstring& path) {
  size_t cut = path.find_last_of(L'\\');
  if (cut == std::wstring::npos) return L"";
  return path.substr(0, cut == 2 && path[1] == L':' ? 3 : cut);  // "C:\" keeps its backslash
}

std::wstring name_of(const std::wstring& path) {
  size_t cut = path.find_last_of(L'\\');
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

bool is_folder(const std::wstring& p) {
  DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}
bool exists(const std::wstring& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The filter's descriptions: "txt文件(*.txt)\0*.txt\0...\0\0".
std::vector<std::wstring> descriptions(const wchar_t* filter) {
  std::vector<std::wstring> out;
  for (const wchar_t* p = filter; p && *p;) {
    std::wstring d = p;
    p += d.size() + 1;
    if (!*p) break;
    p += wcslen(p) + 1;
    out.push_back(d);
  }
  return out;
}

class FileBox : public CDialog {
 public:
  FileBox(OPENFILENAMEW* ofn, bool open)
      : CDialog(make_template(ofn, open), CWnd::FromHandle(ofn->hwndOwner)), ofn_(ofn), open_(open) {}

 protected:
  void OnOK() override {
    CStringW typed;
    GetDlgItemText(KOVA_OFN_FILE_EDIT, typed);
    std::wstring name = typed.GetString();
    while (!name.empty() && name.back() == L' ') name.pop_back();
    if (name.empty()) return;
    std::wstring dir = ofn_->lpstrInitialDir ? ofn_->lpstrInitialDir : L"";
    if (dir.empty()) {
      wchar_t cwd[MAX_PATH] = {};
      GetCurrentDirectoryW(MAX_PATH, cwd);
      dir = cwd;
    }
    std::wstring path = join(dir, name);
    std::wstring leaf = name_of(path);
    if (leaf.empty()) return;
    if (ofn_->lpstrDefExt && *ofn_->lpstrDefExt && leaf.find(L'.') == std::wstring::npos) {
      std::wstring ext = ofn_->lpstrDefExt;
      if (ext[0] == L'.') ext.erase(0, 1);
      path += L"." + ext;
      leaf += L"." + ext;
    }
    std::wstring folder = folder_of(path);
    DWORD flags = ofn_->Flags;
    if (!folder.empty() && !is_folder(folder) && !(flags & OFN_NOVALIDATE)) {
      MessageBoxW(m_hWnd, (path + L"\n路径不存在。\n请检查路径是否正确。").c_str(), m_template.caption.c_str(),
                  MB_OK | MB_ICONWARNING);
      return;
    }
    if (open_ && (flags & OFN_FILEMUSTEXIST) && !exists(path)) {
      MessageBoxW(m_hWnd, (leaf + L"\n找不到文件。\n请检查文件名是否正确，然后重试。").c_str(),
                  m_template.caption.c_str(), MB_OK | MB_ICONWARNING);
      return;
    }
    if (!open_ && (flags & OFN_OVERWRITEPROMPT) && exists(path) &&
        MessageBoxW(m_hWnd, (leaf + L" 已存在。\n要替换它吗？").c_str(), L"确认另存为",
                    MB_YESNO | MB_ICONWARNING) != IDYES)
      return;
    chosen_ = path;
    EndDialog(IDOK);
  }

 public:
  std::wstring chosen_;

 private:
  static host::mfc::DialogTemplate make_template(const OPENFILENAMEW* ofn, bool open) {
    host::mfc::DialogTemplate t;
    t.caption = ofn->lpstrTitle && *ofn->lpstrTitle ? ofn->lpstrTitle : open ? L"打开" : L"另存为";
    auto types = descriptions(ofn->lpstrFilter);
    size_t index = ofn->nFilterIndex >= 1 && ofn->nFilterIndex <= types.size() ? ofn->nFilterIndex - 1 : 0;
    std::wstring proposed = ofn->lpstrFile ? ofn->lpstrFile : L"";
    t.items = {{1091, L"Static", open ? L"查找范围(&I):" : L"保存在(&I):", 0},
               {KOVA_OFN_FOLDER_BOX, L"ComboBox", ofn->lpstrInitialDir ? ofn->lpstrInitialDir : L"", 0},
               {1090, L"Static", L"文件名(&N):", 0},
               {KOVA_OFN_FILE_EDIT, L"Edit", proposed, ES_AUTOHSCROLL},
               {1089, L"Static", open ? L"文件类型(&T):" : L"保存类型(&T):", 0},
               {KOVA_OFN_TYPE_BOX, L"ComboBox", types.empty() ? L"" : types[index], 0},
               {IDOK, L"Button", open ? L"打开(&O)" : L"保存(&S)", BS_DEFPUSHBUTTON},
               {IDCANCEL, L"Button", L"取消", 0}};
    return t;
  }
  OPENFILENAMEW* ofn_;
  bool open_;
};

BOOL run(OPENFILENAMEW* ofn, bool open) {
  t_error = 0;
  if (!ofn || !ofn->lpstrFile || ofn->nMaxFile == 0) return FALSE;
  FileBox box(ofn, open);
  if (box.DoModal() != IDOK) return FALSE;
  const std::wstring& path = box.chosen_;
  if (path.size() + 1 > ofn->nMaxFile) {
    // As Windows does: the size the path needs, in the buffer's first unit.
    t_error = FNERR_BUFFERTOOSMALL;
    if (ofn->nMaxFile >= 2) ofn->lpstrFile[0] = static_cast<wchar_t>(path.size() + 1);
    return FALSE;
  }
  path.copy(ofn->lpstrFile, path.size());
  ofn->lpstrFile[path.size()] = 0;
  std::wstring leaf = name_of(path);
  ofn->nFileOffset = static_cast<WORD>(path.size() - leaf.size());
  size_t dot = leaf.rfind(L'.');
  ofn->nFileExtension = static_cast<WORD>(dot == std::wstring::npos ? path.size() : ofn->nFileOffset + dot + 1);
  if (ofn->lpstrFileTitle && ofn->nMaxFileTitle) {
    size_t n = std::min<size_t>(leaf.size(), ofn->nMaxFileTitle - 1);
    leaf.copy(ofn->lpstrFileTitle, n);
    ofn->lpstrFileTitle[n] = 0;
  }
  if (!(ofn->Flags & OFN_NOCHANGEDIR)) SetCurrentDirectoryW(folder_of(path).c_str());
  return TRUE;
}

// The ANSI forms: the same dialog, texts in the ANSI code page.
struct WideCopy {
  explicit WideCopy(const char* s, size_t len = 0) {
    if (!s) return;
    if (len) {
      std::string bytes(s, len);
      text = host::to_wide(bytes);
    } else {
      text = host::to_wide(s);
    }
    set = true;
  }
  const wchar_t* get() const { return set ? text.c_str() : nullptr; }
  std::wstring text;
  bool set = false;
};

size_t double_zero_length(const char* s) {
  if (!s) return 0;
  size_t n = 0;
  while (s[n] || s[n + 1]) ++n;
  return n + 2;
}

BOOL run_ansi(OPENFILENAMEA* a, bool open) {
  t_error = 0;
  if (!a || !a->lpstrFile || a->nMaxFile == 0) return FALSE;
  WideCopy filter(a->lpstrFilter, double_zero_length(a->lpstrFilter)), file(a->lpstrFile), dir(a->lpstrInitialDir),
      title(a->lpstrTitle), ext(a->lpstrDefExt);
  std::wstring buf(MAX_PATH * 4, L'\0');
  file.text.copy(buf.data(), std::min(file.text.size(), buf.size() - 1));
  OPENFILENAMEW w{};
  w.lStructSize = sizeof(w);
  w.hwndOwner = a->hwndOwner;
  w.lpstrFilter = filter.get();
  w.nFilterIndex = a->nFilterIndex;
  w.lpstrFile = buf.data();
  w.nMaxFile = static_cast<DWORD>(buf.size());
  w.lpstrInitialDir = dir.get();
  w.lpstrTitle = title.get();
  w.Flags = a->Flags;
  w.lpstrDefExt = ext.get();
  if (!run(&w, open)) return FALSE;
  std::string path = host::to_bytes(w.lpstrFile);
  if (path.size() + 1 > a->nMaxFile) {
    t_error = FNERR_BUFFERTOOSMALL;
    return FALSE;
  }
  path.copy(a->lpstrFile, path.size());
  a->lpstrFile[path.size()] = 0;
  size_t cut = path.find_last_of("\\");
  a->nFileOffset = static_cast<WORD>(cut == std::string::npos ? 0 : cut + 1);
  size_t dot = path.rfind('.');
  a->nFileExtension = static_cast<WORD>(dot == std::string::npos || dot < a->nFileOffset ? path.size() : dot + 1);
  if (a->lpstrFileTitle && a->nMaxFileTitle) {
    std::string leaf = path.substr(a->nFileOffset);
    size_t n = std::min<size_t>(leaf.size(), a->nMaxFileTitle - 1);
    leaf.copy(a->lpstrFileTitle, n);
    a->lpstrFileTitle[n] = 0;
  }
  return TRUE;
}

}  // namespace

BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn) { return run(ofn, true); }
BOOL GetSaveFileNameW(LPOPENFILENAMEW ofn) { return run(ofn, false); }
BOOL GetOpenFileNameA(LPOPENFILENAMEA ofn) { return run_ansi(ofn, true); }
BOOL GetSaveFileNameA(LPOPENFILENAMEA ofn) { return run_ansi(ofn, false); }
DWORD CommDlgExtendedError() { return t_error; }
