// CFileDialog over the common file dialogs (see commdlg.h). The filter is
// MFC's: "描述|模式|描述|模式||". A template over the character type keeps
// ANSI and Unicode programs apart over the one library.
#pragma once

#include <string>
#include <type_traits>

#include "afxwin.h"
#include "commdlg.h"

template <class T>
class CFileDialogT : public CDialog {
 public:
  CFileDialogT(BOOL open_dialog, const T* def_ext = nullptr, const T* file_name = nullptr,
               DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, const T* filter = nullptr,
               CWnd* parent = nullptr, DWORD = 0, BOOL = TRUE)
      : CDialog(host::mfc::DialogTemplate{}, parent), m_ofn{}, open_(open_dialog != FALSE), file_(MAX_PATH, T(0)) {
    if (def_ext) def_ext_ = def_ext;
    if (file_name) std::basic_string<T>(file_name).copy(file_.data(), MAX_PATH - 1);
    if (filter) {
      filter_ = filter;
      for (auto& c : filter_)
        if (c == T('|')) c = T(0);
    }
    filter_.push_back(T(0));
    m_ofn.lStructSize = sizeof(m_ofn);
    m_ofn.lpstrFilter = filter ? filter_.c_str() : nullptr;
    m_ofn.nFilterIndex = 1;
    m_ofn.lpstrFile = file_.data();
    m_ofn.nMaxFile = MAX_PATH;
    m_ofn.lpstrDefExt = def_ext ? def_ext_.c_str() : nullptr;
    m_ofn.Flags = flags | OFN_EXPLORER | OFN_ENABLESIZING;
  }
  OPENFILENAME_T<T> m_ofn;

  INT_PTR DoModal() override {
    if (!m_ofn.hwndOwner && m_pParentWnd) m_ofn.hwndOwner = m_pParentWnd->m_hWnd;
    BOOL ok = FALSE;
    if constexpr (std::is_same_v<T, wchar_t>) {
      ok = open_ ? GetOpenFileNameW(&m_ofn) : GetSaveFileNameW(&m_ofn);
    } else {
      ok = open_ ? GetOpenFileNameA(&m_ofn) : GetSaveFileNameA(&m_ofn);
    }
    return ok ? IDOK : IDCANCEL;
  }
  CStringT<T> GetPathName() const { return CStringT<T>(m_ofn.lpstrFile); }
  CStringT<T> GetFileName() const {
    std::basic_string<T> p = m_ofn.lpstrFile;
    size_t cut = p.find_last_of(sep());
    return CStringT<T>(cut == std::basic_string<T>::npos ? p.c_str() : p.c_str() + cut + 1);
  }
  CStringT<T> GetFileExt() const {
    std::basic_string<T> n = GetFileName().GetString();
    size_t dot = n.rfind(T('.'));
    return CStringT<T>(dot == std::basic_string<T>::npos ? static_cast<const T*>(empty()) : n.c_str() + dot + 1);
  }
  CStringT<T> GetFileTitle() const {
    std::basic_string<T> n = GetFileName().GetString();
    size_t dot = n.rfind(T('.'));
    return CStringT<T>(n.substr(0, dot).c_str());
  }
  CStringT<T> GetFolderPath() const {
    std::basic_string<T> p = m_ofn.lpstrFile;
    size_t cut = p.find_last_of(sep());
    return CStringT<T>(cut == std::basic_string<T>::npos ? static_cast<const T*>(empty()) : p.substr(0, cut).c_str());
  }

 private:
  static const T* sep() {
    static const T s[] = {T('\\'), T('/'), T(0)};
    return s;
  }
  static const T* empty() {
    static const T e[] = {T(0)};
    return e;
  }
  bool open_;
  std::basic_string<T> file_, def_ext_, filter_;
};

using CFileDialog = CFileDialogT<TCHAR>;
