// The list control's rows, kept by control window, and CListCtrl over them.
#include "host/extras.h"
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>

#include "afxcmn.h"
#include "host/dialog_view.h"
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
  int image = 0;  // as Windows: image 0 unless the row names another
};
struct ListModel {
  std::mutex mu;
  DWORD ex_style = 0;
  std::vector<Column> columns;
  std::vector<Row> rows;
  // The small image list's icons and their size; none without one.
  CImageList* small_list = nullptr;
  std::vector<HICON> small_icons;
  SIZE small_size{0, 0};
  int mark = -1;
  // On the desktop: the first row in view, and the last press on a row (a
  // second press on it soon after is a double click).
  int top = 0;
  int pressed_row = -1;
  std::chrono::steady_clock::time_point pressed_at{};
  bool pressed_double = false;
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
  out->images.clear();
  for (auto& r : m->rows) {
    out->rows.push_back(r.cells);
    out->selected.push_back((r.state & LVIS_SELECTED) != 0);
    out->images.push_back(m->small_icons.empty() ? -1 : r.image);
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
  return l == L"syslistview32" ? &list_proc : host::ui::control_proc(cls);
}
}  // namespace detail

}  // namespace host::mfc

// ---- the list view on the desktop -------------------------------------------

namespace {

#ifndef LVS_NOCOLUMNHEADER
#define LVS_NOCOLUMNHEADER 0x4000
#endif

constexpr int kScrollBar = 17;

// The picture of a program's icon resource: skin/<program>/icons/<id>.png
// beside the program (its name without ".exe", as written or in lower case).
std::shared_ptr<host::display::Image> icon_picture(HICON icon) {
  const auto id = reinterpret_cast<std::uintptr_t>(icon);
  if (!id || id > 0xFFFF) return nullptr;
  std::string stem = host::program_path_unix();
  if (auto slash = stem.rfind('/'); slash != std::string::npos) stem.erase(0, slash + 1);
  if (auto dot = stem.rfind('.'); dot != std::string::npos) stem.resize(dot);
  std::string lower = stem;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string& name : {stem, lower})
    if (auto img = host::display::load_image(host::program_dir_unix() + "/skin/" + name + "/icons/" +
                                             std::to_string(id) + ".png"))
      return img;
  return nullptr;
}

struct ListMetrics {
  int header, row;
};
ListMetrics list_metrics(const host::display::Font& f) {
  host::display::Canvas* m = host::ui::measure();
  int line = m ? static_cast<int>(m->text_size(L"Ag", f).cy) : 15;
  return ListMetrics{line + 10, line + 7};
}

DWORD list_style(HWND h) { return static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE)); }

// The parts of a list control: the header, the rows' area, the scroll bar.
struct ListParts {
  RECT inner, header, rows, bar;
  int visible;  // whole rows that fit
};
ListParts list_parts(HWND h, const RECT& r, const host::display::Font& f, size_t count) {
  ListParts p{};
  ListMetrics lm = list_metrics(f);
  p.inner = r;
  if (list_style(h) & WS_BORDER) p.inner = RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
  int hh = (list_style(h) & LVS_NOCOLUMNHEADER) ? 0 : lm.header;
  p.header = RECT{p.inner.left, p.inner.top, p.inner.right, p.inner.top + hh};
  p.rows = RECT{p.inner.left, p.inner.top + hh, p.inner.right, p.inner.bottom};
  p.visible = std::max(1, static_cast<int>((p.rows.bottom - p.rows.top) / lm.row));
  if (static_cast<int>(count) > p.visible) {
    p.bar = RECT{p.inner.right - kScrollBar, p.rows.top, p.inner.right, p.rows.bottom};
    p.rows.right = p.bar.left;
    p.header.right = p.bar.left;
  }
  return p;
}

int clamp_top(int top, size_t count, int visible) {
  return std::clamp(top, 0, std::max(0, static_cast<int>(count) - visible));
}

// Selects one row as the keyboard does: LVN_ITEMCHANGED, no click.
void select_row(HWND h, int row) {
  auto m = model(h, false);
  if (!m) return;
  std::vector<Change> changes;
  {
    std::lock_guard<std::mutex> lk(m->mu);
    if (!valid(*m, row)) return;
    for (int i = 0; i < static_cast<int>(m->rows.size()); ++i)
      if (i != row && (row_at(*m, i).state & LVIS_SELECTED)) apply_state(*m, i, 0, LVIS_SELECTED, &changes);
    m->mark = row;
    apply_state(*m, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED, &changes);
  }
  notify_changes(h, changes);
}

class ListPainter : public host::ui::ControlPainter {
 public:
  void paint(HWND h, host::display::Canvas& c, const RECT& r, const host::ui::PaintState& s) override {
    auto m = model(h, false);
    if (!m) return;
    std::vector<Column> columns;
    std::vector<Row> rows;
    std::vector<HICON> icons;
    SIZE icon_size{0, 0};
    DWORD ex = 0;
    int top = 0;
    {
      std::lock_guard<std::mutex> lk(m->mu);
      columns = m->columns;
      rows = m->rows;
      icons = m->small_icons;
      icon_size = m->small_size;
      ex = m->ex_style;
      top = m->top;
    }
    DWORD style = list_style(h);
    ListParts p = list_parts(h, r, s.font, rows.size());
    top = clamp_top(top, rows.size(), p.visible);
    c.fill(r, 0xFFFFFFFF);
    if (style & WS_BORDER) c.frame(r, s.focused && s.active ? host::ui::colors::kAccent : 0xFF828790);
    const UINT cell = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX;
    auto align = [](int format) -> UINT {
      return (format & 3) == LVCFMT_RIGHT ? DT_RIGHT : (format & 3) == LVCFMT_CENTER ? DT_CENTER : DT_LEFT;
    };
    auto col_w = [](const Column& col) { return col.width > 0 ? col.width : 100; };
    DWORD text = IsWindowEnabled(h) ? host::ui::colors::kText : host::ui::colors::kGrayText;
    if (p.header.bottom > p.header.top) {
      c.push_clip(p.header);
      int x = p.header.left;
      for (auto& col : columns) {
        int w = col_w(col);
        RECT hr{x, p.header.top, x + w, p.header.bottom};
        c.text(RECT{hr.left + 6, hr.top, hr.right - 6, hr.bottom}, col.text, s.font, text, cell | align(col.format));
        c.line(hr.right - 1, hr.top + 3, hr.right - 1, hr.bottom - 3, 0xFFE5E5E5, 1);
        x += w;
      }
      c.line(p.header.left, p.header.bottom - 1, p.header.right, p.header.bottom - 1, 0xFFE5E5E5, 1);
      c.pop_clip();
    }
    ListMetrics lm = list_metrics(s.font);
    int total = 0;
    for (auto& col : columns) total += col_w(col);
    c.push_clip(p.rows);
    bool full_row = (ex & LVS_EX_FULLROWSELECT) != 0;
    for (int i = top; i < static_cast<int>(rows.size()); ++i) {
      int y = p.rows.top + (i - top) * lm.row;
      if (y >= p.rows.bottom) break;
      const Row& row = rows[static_cast<size_t>(i)];
      bool selected = (row.state & LVIS_SELECTED) != 0;
      bool shown = selected && (s.focused || (style & LVS_SHOWSELALWAYS));
      int first_w = columns.empty() ? total : col_w(columns[0]);
      RECT rr{p.rows.left, y, p.rows.left + (full_row ? std::max<int>(total, 0) : first_w), y + lm.row};
      if (shown) {
        c.fill(rr, s.focused && s.active ? 0xFFCCE8FF : 0xFFD9D9D9);
        if (s.focused && s.active) c.frame(rr, 0xFF99D1FF);
      } else if (s.focused && s.active && (row.state & LVIS_FOCUSED)) {
        c.focus_rect(rr);
      }
      int x = p.rows.left;
      for (size_t col = 0; col < std::max<size_t>(columns.size(), 1); ++col) {
        int w = columns.empty() ? (p.rows.right - p.rows.left) : col_w(columns[col]);
        std::wstring t = col < row.cells.size() ? row.cells[col] : L"";
        UINT a = columns.empty() ? DT_LEFT : align(columns[col].format);
        // With a small image list the first column gives its icon room before the text.
        int text_left = x + 6;
        if (col == 0 && !icons.empty()) {
          const int size = icon_size.cy > 0 ? icon_size.cy : 16;
          RECT at{x + 4, y + (lm.row - size) / 2, x + 4 + size, y + (lm.row - size) / 2 + size};
          if (row.image >= 0 && row.image < static_cast<int>(icons.size()))
            if (auto img = icon_picture(icons[static_cast<size_t>(row.image)])) c.image(*img, at);
          text_left = at.right + 4;
        }
        // A cell that runs past the list's edge ends there, with its ellipsis.
        c.text(RECT{text_left, y, std::min<int>(x + w, p.rows.right) - 6, y + lm.row}, t, s.font, text, cell | a);
        if (ex & LVS_EX_GRIDLINES) c.line(x + w - 1, y, x + w - 1, y + lm.row, 0xFFF0F0F0, 1);
        x += w;
      }
      if (ex & LVS_EX_GRIDLINES) c.line(p.rows.left, y + lm.row - 1, p.rows.left + total, y + lm.row - 1, 0xFFF0F0F0, 1);
    }
    c.pop_clip();
    if (p.bar.right > p.bar.left) {
      c.fill(p.bar, 0xFFF0F0F0);
      RECT thumb = thumb_rect(p, rows.size(), top);
      c.fill(RECT{thumb.left + 4, thumb.top, thumb.right - 4, thumb.bottom}, 0xFFC1C1C1);
    }
  }

  void mouse(HWND h, UINT msg, POINT pt, const RECT& r, const host::display::Font& f) override {
    if (msg != WM_LBUTTONDOWN && msg != WM_LBUTTONDBLCLK) return;
    auto m = model(h, false);
    if (!m) return;
    size_t count;
    int top;
    {
      std::lock_guard<std::mutex> lk(m->mu);
      count = m->rows.size();
      top = m->top;
    }
    ListParts p = list_parts(h, r, f, count);
    top = clamp_top(top, count, p.visible);
    if (pt.x >= p.bar.left && pt.x < p.bar.right && pt.y >= p.bar.top && pt.y < p.bar.bottom) {
      // A press beside the thumb pages up or down.
      RECT thumb = thumb_rect(p, count, top);
      scroll_to(h, pt.y < thumb.top ? top - p.visible : pt.y >= thumb.bottom ? top + p.visible : top, p.visible);
      return;
    }
    if (pt.y < p.rows.top || pt.y >= p.rows.bottom) return;
    int row = top + static_cast<int>((pt.y - p.rows.top) / list_metrics(f).row);
    if (row >= static_cast<int>(count)) return;
    // A double click is the second press on a row within the double-click
    // time, or the desktop's WM_LBUTTONDBLCLK when it did not come as one.
    // A person's double click takes real time, whatever the test clock says.
    auto now = std::chrono::steady_clock::now();
    bool dbl = false;
    {
      std::lock_guard<std::mutex> lk(m->mu);
      bool soon = m->pressed_row == row && now - m->pressed_at <= std::chrono::milliseconds(500);
      if (msg == WM_LBUTTONDBLCLK) {
        dbl = !(soon && m->pressed_double);
      } else {
        dbl = soon && !m->pressed_double;
      }
      m->pressed_double = dbl || (msg == WM_LBUTTONDBLCLK);
      if (msg == WM_LBUTTONDOWN && !dbl) m->pressed_double = false;
      m->pressed_row = row;
      m->pressed_at = now;
    }
    if (msg == WM_LBUTTONDBLCLK && !dbl) return;
    host::mfc::list_user_click(h, row, dbl);
  }

  void wheel(HWND h, int delta, const RECT& r, const host::display::Font& f) override {
    auto m = model(h, false);
    if (!m) return;
    size_t count;
    int top;
    {
      std::lock_guard<std::mutex> lk(m->mu);
      count = m->rows.size();
      top = m->top;
    }
    ListParts p = list_parts(h, r, f, count);
    scroll_to(h, clamp_top(top, count, p.visible) - delta / WHEEL_DELTA * 3, p.visible);
  }

  bool key(HWND h, UINT vk, const RECT& r, const host::display::Font& f) override {
    auto m = model(h, false);
    if (!m) return false;
    size_t count;
    int current, top;
    {
      std::lock_guard<std::mutex> lk(m->mu);
      count = m->rows.size();
      current = -1;
      for (int i = 0; i < static_cast<int>(count); ++i)
        if (row_at(*m, i).state & LVIS_FOCUSED) current = i;
      top = m->top;
    }
    if (count == 0) return false;
    ListParts p = list_parts(h, r, f, count);
    int last = static_cast<int>(count) - 1, next;
    switch (vk) {
      case VK_UP: next = current < 0 ? 0 : current - 1; break;
      case VK_DOWN: next = current + 1; break;
      case VK_HOME: next = 0; break;
      case VK_END: next = last; break;
      case VK_PRIOR: next = current - p.visible; break;
      case VK_NEXT: next = current + p.visible; break;
      default: return false;
    }
    next = std::clamp(next, 0, last);
    if (next < top) top = next;
    if (next >= top + p.visible) top = next - p.visible + 1;
    scroll_to(h, top, p.visible);
    select_row(h, next);
    return true;
  }

  size_t revision(HWND h) override {
    auto m = model(h, false);
    if (!m) return 0;
    std::lock_guard<std::mutex> lk(m->mu);
    size_t v = static_cast<size_t>(m->top) * 31 + m->ex_style;
    auto mix = [&v](size_t x) { v ^= x + 0x9e3779b97f4a7c15ULL + (v << 6) + (v >> 2); };
    for (auto& c : m->columns) mix(std::hash<std::wstring>()(c.text) + static_cast<size_t>(c.width));
    mix(m->small_icons.size());
    for (auto& r : m->rows) {
      mix(r.state);
      mix(static_cast<size_t>(r.image));
      for (auto& cell : r.cells) mix(std::hash<std::wstring>()(cell));
    }
    return v;
  }

 private:
  static RECT thumb_rect(const ListParts& p, size_t count, int top) {
    int span = p.bar.bottom - p.bar.top;
    int n = std::max<int>(1, static_cast<int>(count));
    int th = std::max(20, span * p.visible / n);
    int range = std::max(1, n - p.visible);
    int y = p.bar.top + (span - th) * top / range;
    return RECT{p.bar.left, y, p.bar.right, y + th};
  }
  static void scroll_to(HWND h, int top, int visible) {
    auto m = model(h, false);
    if (!m) return;
    {
      std::lock_guard<std::mutex> lk(m->mu);
      m->top = clamp_top(top, m->rows.size(), visible);
    }
    if (HWND parent = GetParent(h)) InvalidateRect(parent, nullptr, FALSE);
  }
};

}  // namespace

void host::mfc::detail::register_list_painter() {
  static const bool once = [] {
    host::ui::register_painter(L"SysListView32", std::make_shared<ListPainter>());
    return true;
  }();
  (void)once;
}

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

int CListCtrl::InsertItem(int item, const wchar_t* text, int image) {
  item = InsertItem(item, text);
  if (item < 0) return item;
  auto m = model(m_hWnd, true);
  std::lock_guard<std::mutex> lk(m->mu);
  row_at(*m, item).image = image;
  return item;
}

CImageList* CListCtrl::SetImageList(CImageList* images, int kind) {
  auto m = model(m_hWnd, true);
  if (!m || kind != LVSIL_SMALL) return nullptr;
  std::lock_guard<std::mutex> lk(m->mu);
  CImageList* old = m->small_list;
  m->small_list = images;
  m->small_icons = images ? images->Icons() : std::vector<HICON>();
  m->small_size = images ? images->ImageSize() : SIZE{0, 0};
  return old;
}

BOOL CImageList::Create(int cx, int cy, UINT, int, int) {
  if (cx <= 0 || cy <= 0) return FALSE;
  m_created = true;
  m_cx = cx;
  m_cy = cy;
  m_icons.clear();
  return TRUE;
}

int CImageList::Add(HICON icon) {
  if (!m_created) return -1;
  m_icons.push_back(icon);
  return static_cast<int>(m_icons.size()) - 1;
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
