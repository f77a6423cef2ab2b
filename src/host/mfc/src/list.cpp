// The list control's rows, kept by control window, and CListCtrl over them.
#include "host/extras.h"
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>

#include "afxcmn.h"
#include "mfc_internal.h"

namespace {

struct Column {
  std::wstring text;
  int format;
  int width;
};
struct Row {
  std::vector<std::wstring> cells;
  UINT state = 0;
  DWORD_PTR data = 0;
};
struct ListModel {
  std::mutex mu;
  DWORD ex_style = 0;
  std::vector<Column> columns;
  std::vector<Row> rows;
  int mark = -1;
};

struct Lists {
  std::mutex mu;
  std::map<HWND, std::shared_ptr<ListModel>> by_window;
};
Lists& lists() {
  static Lists* l = new Lists;
  return *l;
}

std::shared_ptr<ListModel> model(HWND h, bool create) {
  if (!h || !IsWindow(h)) return nullptr;
  std::lock_guard<std::mutex> lk(lists().mu);
  auto it = lists().by_window.find(h);
  if (it != lists().by_window.end()) return it->second;
  if (!create) return nullptr;
  return lists().by_window[h] = std::make_shared<ListModel>();
}

LRESULT CALLBACK list_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCDESTROY) {
    std::lock_guard<std::mutex> lk(lists().mu);
    lists().by_window.erase(h);
  }
  return DefWindowProcW(h, m, w, l);
}

// A state change to tell the parent about once the model is unlocked.
struct Change {
  int item;
  UINT old_state, new_state;
  LPARAM data;
};

void notify_changes(HWND h, const std::vector<Change>& changes) {
  HWND parent = GetParent(h);
  if (!parent) return;
  for (auto& c : changes) {
    NMLISTVIEW nm{};
    nm.hdr = NMHDR{h, static_cast<UINT_PTR>(GetDlgCtrlID(h)), LVN_ITEMCHANGED};
    nm.iItem = c.item;
    nm.uNewState = c.new_state;
    nm.uOldState = c.old_state;
    nm.uChanged = LVIF_STATE;
    nm.lParam = c.data;
    SendMessageW(parent, WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
  }
}

void notify_activate(HWND h, UINT code, int item) {
  HWND parent = GetParent(h);
  if (!parent) return;
  NMITEMACTIVATE nm{};
  nm.hdr = NMHDR{h, static_cast<UINT_PTR>(GetDlgCtrlID(h)), code};
  nm.iItem = item;
  SendMessageW(parent, WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
}

Row& row_at(ListModel& m, int i) { return m.rows[static_cast<size_t>(i)]; }
bool valid(const ListModel& m, int item) { return item >= 0 && item < static_cast<int>(m.rows.size()); }

// Sets state bits of one row under the model's lock; one focused row at most.
void apply_state(ListModel& m, int item, UINT state, UINT mask, std::vector<Change>* out) {
  auto set = [&](int i, UINT st) {
    Row& r = row_at(m, i);
    if (r.state == st) return;
    out->push_back(Change{i, r.state, st, static_cast<LPARAM>(r.data)});
    r.state = st;
  };
  if ((mask & LVIS_FOCUSED) && (state & LVIS_FOCUSED))
    for (int i = 0; i < static_cast<int>(m.rows.size()); ++i)
      if (i != item && (row_at(m, i).state & LVIS_FOCUSED)) set(i, row_at(m, i).state & ~static_cast<UINT>(LVIS_FOCUSED));
  set(item, (row_at(m, item).state & ~mask) | (state & mask));
}

}  // namespace

namespace host::mfc {

bool list_view_of(HWND list, ListView* out) {
  auto m = model(list, false);
  if (!m) return false;
  std::lock_guard<std::mutex> lk(m->mu);
  out->columns.clear();
  for (auto& c : m->columns) out->columns.push_back(c.text);
  out->rows.clear();
  out->selected.clear();
  for (auto& r : m->rows) {
    out->rows.push_back(r.cells);
    out->selected.push_back((r.state & LVIS_SELECTED) != 0);
  }
  return true;
}

bool list_user_click(HWND list, int row, bool double_click) {
  auto m = model(list, false);
  if (!m) return false;
  {
    std::lock_guard<std::mutex> lk(m->mu);
    if (!valid(*m, row)) return false;
  }
  return post_to_window_thread(list, [list, row, double_click] {
    auto m = model(list, false);
    // A click on a window that takes no input (a box or dialog of its own
    // is up in front of it) is lost, as on Windows.
    if (!m || !IsWindowEnabled(list) || (GetParent(list) && !IsWindowEnabled(GetParent(list)))) return;
    std::vector<Change> changes;
    {
      std::lock_guard<std::mutex> lk(m->mu);
      if (!valid(*m, row)) return;
      // A click selects this row alone and marks it.
      for (int i = 0; i < static_cast<int>(m->rows.size()); ++i)
        if (i != row && (row_at(*m, i).state & LVIS_SELECTED)) apply_state(*m, i, 0, LVIS_SELECTED, &changes);
      m->mark = row;
      apply_state(*m, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED, &changes);
    }
    SetFocus(list);
    notify_changes(list, changes);
    notify_activate(list, NM_CLICK, row);
    if (double_click && IsWindow(list)) notify_activate(list, NM_DBLCLK, row);
  });
}

namespace detail {
WNDPROC control_proc(const std::wstring& cls) {
  std::wstring l;
  for (wchar_t c : cls) l += static_cast<wchar_t>(std::towlower(c));
  return l == L"syslistview32" ? &list_proc : nullptr;
}
}  // namespace detail

}  // namespace host::mfc

DWORD CListCtrl::SetExtendedStyle(DWORD ex_style) {
  auto m = model(m_hWnd, true);
  if (!m) return 0;
  std::lock_guard<std::mutex> lk(m->mu);
  DWORD old = m->ex_style;
  m->ex_style = ex_style;
  return old;
}

DWORD CListCtrl::GetExtendedStyle() const {
  auto m = model(m_hWnd, true);
  if (!m) return 0;
  std::lock_guard<std::mutex> lk(m->mu);
  return m->ex_style;
}

int CListCtrl::InsertColumn(int col, const wchar_t* heading, int format, int width, int) {
  auto m = model(m_hWnd, true);
  if (!m || col < 0) return -1;
  std::lock_guard<std::mutex> lk(m->mu);
  col = std::min<int>(col, static_cast<int>(m->columns.size()));
  m->columns.insert(m->columns.begin() + col, Column{heading ? heading : L"", format, width});
  // Sub-item texts follow their column.
  if (col > 0)
    for (auto& r : m->rows)
      if (static_cast<int>(r.cells.size()) > col) r.cells.insert(r.cells.begin() + col, L"");
  return col;
}

BOOL CListCtrl::DeleteColumn(int col) {
  auto m = model(m_hWnd, true);
  if (!m) return FALSE;
  std::lock_guard<std::mutex> lk(m->mu);
  if (col < 0 || col >= static_cast<int>(m->columns.size())) return FALSE;
  m->columns.erase(m->columns.begin() + col);
  for (auto& r : m->rows)
    if (static_cast<int>(r.cells.size()) > col) r.cells.erase(r.cells.begin() + col);
  return TRUE;
}

BOOL CListCtrl::SetColumnWidth(int col, int width) {
  auto m = model(m_hWnd, true);
  if (!m) return FALSE;
  std::lock_guard<std::mutex> lk(m->mu);
  if (col < 0 || col >= static_cast<int>(m->columns.size())) return FALSE;
  m->columns[static_cast<size_t>(col)].width = width;
  return TRUE;
}

int CListCtrl::GetColumnWidth(int col) const {
  auto m = model(m_hWnd, true);
  if (!m) return 0;
  std::lock_guard<std::mutex> lk(m->mu);
  if (col < 0 || col >= static_cast<int>(m->columns.size())) return 0;
  return m->columns[static_cast<size_t>(col)].width;
}

int CListCtrl::InsertItem(int item, const wchar_t* text) {
  auto m = model(m_hWnd, true);
  if (!m || item < 0) return -1;
  std::lock_guard<std::mutex> lk(m->mu);
  item = std::min<int>(item, static_cast<int>(m->rows.size()));
  Row r;
  r.cells.push_back(text ? text : L"");
  m->rows.insert(m->rows.begin() + item, std::move(r));
  if (m->mark >= item) ++m->mark;
  return item;
}

BOOL CListCtrl::SetItemText(int item, int sub_item, const wchar_t* text) {
  auto m = model(m_hWnd, true);
  if (!m) return FALSE;
  std::lock_guard<std::mutex> lk(m->mu);
  if (!valid(*m, item) || sub_item < 0) return FALSE;
  if (sub_item > 0 && sub_item >= static_cast<int>(m->columns.size())) return FALSE;
  auto& cells = row_at(*m, item).cells;
  if (static_cast<int>(cells.size()) <= sub_item) cells.resize(static_cast<size_t>(sub_item) + 1);
  cells[static_cast<size_t>(sub_item)] = text ? text : L"";
  return TRUE;
}

std::wstring CListCtrl::item_text(int item, int sub_item) const {
  auto m = model(m_hWnd, true);
  if (!m) return L"";
  std::lock_guard<std::mutex> lk(m->mu);
  if (!valid(*m, item) || sub_item < 0) return L"";
  auto& cells = row_at(*m, item).cells;
  return sub_item < static_cast<int>(cells.size()) ? cells[static_cast<size_t>(sub_item)] : L"";
}

int CListCtrl::GetItemText(int item, int sub_item, wchar_t* buf, int max) const {
  if (!buf || max <= 0) return 0;
  std::wstring t = item_text(item, sub_item);
  int n = std::min<int>(static_cast<int>(t.size()), max - 1);
  t.copy(buf, static_cast<size_t>(n));
  buf[n] = 0;
  return n;
}

BOOL CListCtrl::DeleteItem(int item) {
  auto m = model(m_hWnd, true);
  if (!m) return FALSE;
  std::lock_guard<std::mutex> lk(m->mu);
  if (!valid(*m, item)) return FALSE;
  m->rows.erase(m->rows.begin() + item);
  if (m->mark == item) {
    m->mark = -1;
  } else if (m->mark > item) {
    --m->mark;
  }
  return TRUE;
}

BOOL CListCtrl::DeleteAllItems() {
  auto m = model(m_hWnd, true);
  if (!m) return FALSE;
  std::lock_guard<std::mutex> lk(m->mu);
  m->rows.clear();
  m->mark = -1;
  return TRUE;
}

int CListCtrl::GetItemCount() const {
  auto m = model(m_hWnd, true);
  if (!m) return 0;
  std::lock_guard<std::mutex> lk(m->mu);
  return static_cast<int>(m->rows.size());
}

int CListCtrl::GetSelectionMark() const {
  auto m = model(m_hWnd, true);
  if (!m) return -1;
  std::lock_guard<std::mutex> lk(m->mu);
  return m->mark;
}

int CListCtrl::SetSelectionMark(int item) {
  auto m = model(m_hWnd, true);
  if (!m) return -1;
  std::lock_guard<std::mutex> lk(m->mu);
  int old = m->mark;
  m->mark = item;
  return old;
}

BOOL CListCtrl::SetItemState(int item, UINT state, UINT mask) {
  auto m = model(m_hWnd, true);
  if (!m) return FALSE;
  std::vector<Change> changes;
  {
    std::lock_guard<std::mutex> lk(m->mu);
    if (item == -1) {
      for (int i = 0; i < static_cast<int>(m->rows.size()); ++i) apply_state(*m, i, state, mask, &changes);
    } else if (valid(*m, item)) {
      apply_state(*m, item, state, mask, &changes);
    } else {
      return FALSE;
    }
  }
  notify_changes(m_hWnd, changes);
  return TRUE;
}

UINT CListCtrl::GetItemState(int item, UINT mask) const {
  auto m = model(m_hWnd, true);
  if (!m) return 0;
  std::lock_guard<std::mutex> lk(m->mu);
  return valid(*m, item) ? row_at(*m, item).state & mask : 0;
}

int CListCtrl::GetNextItem(int start, int flags) const {
  auto m = model(m_hWnd, true);
  if (!m) return -1;
  std::lock_guard<std::mutex> lk(m->mu);
  UINT want = ((flags & LVNI_SELECTED) ? LVIS_SELECTED : 0) | ((flags & LVNI_FOCUSED) ? LVIS_FOCUSED : 0);
  for (int i = std::max(start + 1, 0); i < static_cast<int>(m->rows.size()); ++i)
    if ((row_at(*m, i).state & want) == want) return i;
  return -1;
}

UINT CListCtrl::GetSelectedCount() const {
  auto m = model(m_hWnd, true);
  if (!m) return 0;
  std::lock_guard<std::mutex> lk(m->mu);
  UINT n = 0;
  for (auto& r : m->rows) n += (r.state & LVIS_SELECTED) ? 1 : 0;
  return n;
}

// A position is the selected row's index plus one, so that null is the end.
POSITION CListCtrl::GetFirstSelectedItemPosition() const {
  int i = GetNextItem(-1, LVNI_SELECTED);
  return i < 0 ? nullptr : reinterpret_cast<POSITION>(static_cast<std::intptr_t>(i) + 1);
}

int CListCtrl::GetNextSelectedItem(POSITION& pos) const {
  int i = static_cast<int>(reinterpret_cast<std::intptr_t>(pos)) - 1;
  int next = GetNextItem(i, LVNI_SELECTED);
  pos = next < 0 ? nullptr : reinterpret_cast<POSITION>(static_cast<std::intptr_t>(next) + 1);
  return i;
}

BOOL CListCtrl::SetItemData(int item, DWORD_PTR data) {
  auto m = model(m_hWnd, true);
  if (!m) return FALSE;
  std::lock_guard<std::mutex> lk(m->mu);
  if (!valid(*m, item)) return FALSE;
  row_at(*m, item).data = data;
  return TRUE;
}

DWORD_PTR CListCtrl::GetItemData(int item) const {
  auto m = model(m_hWnd, true);
  if (!m) return 0;
  std::lock_guard<std::mutex> lk(m->mu);
  return valid(*m, item) ? row_at(*m, item).data : 0;
}
