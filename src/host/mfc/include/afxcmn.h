// The report-view list control (SysListView32) and CListCtrl over it.
//
// The rows live with the control window, not with the CListCtrl object, so
// any CWnd attached to the control sees the same rows, and the automation
// can read them from any thread. A change of an item's selection or focus
// sends LVN_ITEMCHANGED to the parent; a user's click and double click on a
// row (through the automation) send NM_CLICK and NM_DBLCLK after it.
#pragma once

#include "afxwin.h"

#define LVS_REPORT 0x0001
#define LVS_SINGLESEL 0x0004
#define LVS_SHOWSELALWAYS 0x0008
#define LVS_EX_GRIDLINES 0x00000001
#define LVS_EX_CHECKBOXES 0x00000004
#define LVS_EX_FULLROWSELECT 0x00000020

#define LVCFMT_LEFT 0x0000
#define LVCFMT_RIGHT 0x0001
#define LVCFMT_CENTER 0x0002

#define LVIF_TEXT 0x0001
#define LVIF_IMAGE 0x0002
#define LVIF_PARAM 0x0004
#define LVIF_STATE 0x0008
#define LVIS_FOCUSED 0x0001
#define LVIS_SELECTED 0x0002

#define LVNI_ALL 0x0000
#define LVNI_FOCUSED 0x0001
#define LVNI_SELECTED 0x0002

#define NM_FIRST (0U - 0U)
#define NM_CLICK (NM_FIRST - 2)
#define NM_DBLCLK (NM_FIRST - 3)
#define NM_RCLICK (NM_FIRST - 5)
#define LVN_FIRST (0U - 100U)
#define LVN_ITEMCHANGING (LVN_FIRST - 0)
#define LVN_ITEMCHANGED (LVN_FIRST - 1)

#define WC_LISTVIEWW L"SysListView32"

struct NMLISTVIEW {
  NMHDR hdr;
  int iItem;
  int iSubItem;
  UINT uNewState;
  UINT uOldState;
  UINT uChanged;
  POINT ptAction;
  LPARAM lParam;
};
using LPNMLISTVIEW = NMLISTVIEW*;
using NM_LISTVIEW = NMLISTVIEW;

struct NMITEMACTIVATE {
  NMHDR hdr;
  int iItem;
  int iSubItem;
  UINT uNewState;
  UINT uOldState;
  UINT uChanged;
  POINT ptAction;
  LPARAM lParam;
  UINT uKeyFlags;
};
using LPNMITEMACTIVATE = NMITEMACTIVATE*;

#define LVSIL_NORMAL 0
#define LVSIL_SMALL 1
#define ILC_COLOR24 0x00000018

// An image list of icons. An icon is a program's icon resource (LoadIcon's
// id); it is drawn from skin/<program>/icons/<id>.png beside the program.
class CImageList {
 public:
  BOOL Create(int cx, int cy, UINT flags, int initial, int grow);
  // The icon's index, -1 before Create.
  int Add(HICON icon);
  int GetImageCount() const { return static_cast<int>(m_icons.size()); }
  SIZE ImageSize() const { return SIZE{m_cx, m_cy}; }
  const std::vector<HICON>& Icons() const { return m_icons; }

 private:
  bool m_created = false;
  int m_cx = 0, m_cy = 0;
  std::vector<HICON> m_icons;
};

#ifndef KOVA_MFC_POSITION
#define KOVA_MFC_POSITION
struct __POSITION {};
using POSITION = __POSITION*;
#endif

class CListCtrl : public CWnd {
 public:
  DWORD SetExtendedStyle(DWORD ex_style);  // the previous extended style
  DWORD GetExtendedStyle() const;

  int InsertColumn(int col, const wchar_t* heading, int format = LVCFMT_LEFT, int width = -1, int sub_item = -1);
  int InsertColumn(int col, const char* heading, int format = LVCFMT_LEFT, int width = -1, int sub_item = -1) {
    return InsertColumn(col, wide(heading).c_str(), format, width, sub_item);
  }
  BOOL DeleteColumn(int col);
  BOOL SetColumnWidth(int col, int width);
  int GetColumnWidth(int col) const;

  // The index the row got (rows after it move down), -1 on failure.
  int InsertItem(int item, const wchar_t* text);
  int InsertItem(int item, const char* text) { return InsertItem(item, wide(text).c_str()); }
  // The row shows image `image` of the list's small image list beside its text.
  int InsertItem(int item, const wchar_t* text, int image);
  // The list draws the icons the image list holds now (LVSIL_SMALL; other
  // kinds are not drawn in report view); the previous list, or null.
  CImageList* SetImageList(CImageList* images, int kind);
  BOOL SetItemText(int item, int sub_item, const wchar_t* text);
  BOOL SetItemText(int item, int sub_item, const char* text) { return SetItemText(item, sub_item, wide(text).c_str()); }
  template <class C = TCHAR>
  CStringT<C> GetItemText(int item, int sub_item) const {
    return CStringT<C>(item_text(item, sub_item).c_str());
  }
  int GetItemText(int item, int sub_item, wchar_t* buf, int max) const;
  int GetItemText(int item, int sub_item, char* buf, int max) const {
    return copy_out(item_text(item, sub_item), buf, max);
  }
  BOOL DeleteItem(int item);
  BOOL DeleteAllItems();
  int GetItemCount() const;

  int GetSelectionMark() const;
  int SetSelectionMark(int item);  // the previous mark
  // item -1: every row. Selection and focus changes notify the parent.
  BOOL SetItemState(int item, UINT state, UINT mask);
  UINT GetItemState(int item, UINT mask) const;
  int GetNextItem(int start, int flags) const;
  UINT GetSelectedCount() const;
  POSITION GetFirstSelectedItemPosition() const;
  int GetNextSelectedItem(POSITION& pos) const;
  BOOL SetItemData(int item, DWORD_PTR data);
  DWORD_PTR GetItemData(int item) const;
  BOOL EnsureVisible(int item, BOOL) const { return item >= 0 && item < GetItemCount(); }

 private:
  static std::wstring wide(const char* s) { return s ? host::detail::widen(s) : std::wstring(); }
  std::wstring item_text(int item, int sub_item) const;
};

namespace host::mfc {
// What the automation sees of a list control and how a user acts on it.
struct ListView {
  std::vector<std::wstring> columns;
  std::vector<std::vector<std::wstring>> rows;
  std::vector<bool> selected;
  // Each row's image of the small image list; -1 for every row without one.
  std::vector<int> images;
};
bool list_view_of(HWND list, ListView* out);
// A click (or a double click) on a row, as the user's mouse would give it;
// queued to the list's thread. False when the row is not there.
bool list_user_click(HWND list, int row, bool double_click);
}  // namespace host::mfc
