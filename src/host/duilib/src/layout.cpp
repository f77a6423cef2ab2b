// Placing controls as the kit's layouts do: a vertical layout stacks its
// items, a horizontal one lines them up, a tab layout shows one; fixed sizes
// are kept (within min and max), the rest of the room is shared evenly among
// the items that give no size, padding surrounds each item and childpadding
// separates them; a floating item sits at its fixed position in its parent.
#include "host/extras.h"

#include "UIlib.h"

namespace DuiLib {

namespace {

int width_of(const RECT& r) { return r.right - r.left; }
int height_of(const RECT& r) { return r.bottom - r.top; }
int clamp_to(int v, int lo, int hi) { return std::max(lo, std::min(std::max(lo, hi), v)); }

// A list row without a height of its own.
constexpr int kDefaultRowHeight = 28;
constexpr int kDefaultHeaderHeight = 28;
constexpr int kScrollbarWidth = 8;

// How much each item without a size of its own gets along one axis: the room
// left by the sized items is shared evenly, and an item whose min or max
// bounds its share keeps its bound and leaves the rest to the others.
// Returns the size of each item (0 for those that take none).
std::vector<int> share_room(const std::vector<CControlUI*>& items, int room, bool vertical, SIZE avail) {
  std::vector<int> size(items.size(), 0);
  std::vector<bool> settled(items.size(), false);
  int free_room = room;
  int open = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    CControlUI* c = items[i];
    SIZE sz = c->EstimateSize(avail);
    const int want = vertical ? sz.cy : sz.cx;
    const int lo = vertical ? c->GetMinHeight() : c->GetMinWidth();
    const int hi = vertical ? c->GetMaxHeight() : c->GetMaxWidth();
    if (want > 0) {
      size[i] = clamp_to(want, lo, hi);
      settled[i] = true;
      free_room -= size[i];
    } else {
      ++open;
    }
  }
  for (bool again = true; again && open > 0;) {
    again = false;
    const int share = std::max(0, free_room) / open;
    for (size_t i = 0; i < items.size(); ++i) {
      if (settled[i]) continue;
      CControlUI* c = items[i];
      const int lo = vertical ? c->GetMinHeight() : c->GetMinWidth();
      const int hi = vertical ? c->GetMaxHeight() : c->GetMaxWidth();
      if (share < lo || share > hi) {
        size[i] = clamp_to(share, lo, hi);
        settled[i] = true;
        free_room -= size[i];
        --open;
        again = true;
      }
    }
  }
  if (open > 0) {
    const int share = std::max(0, free_room) / open;
    int spare = std::max(0, free_room) - share * open;
    for (size_t i = 0; i < items.size(); ++i) {
      if (settled[i]) continue;
      size[i] = share + (--open == 0 ? spare : 0);  // the last shared item takes what rounding left
    }
  }
  return size;
}

}  // namespace

// --- every control ------------------------------------------------------------

void CControlUI::SetPos(RECT rc) {
  if (rc.right < rc.left) rc.right = rc.left;
  if (rc.bottom < rc.top) rc.bottom = rc.top;
  if (rc.left == m_rcItem.left && rc.top == m_rcItem.top && rc.right == m_rcItem.right && rc.bottom == m_rcItem.bottom)
    return;
  if (m_pManager) m_pManager->Invalidate(m_rcItem);
  m_rcItem = rc;
  if (m_pManager) m_pManager->Invalidate(m_rcItem);
}

SIZE CControlUI::EstimateSize(SIZE) { return m_cxyFixed; }

// --- containers ---------------------------------------------------------------

RECT CContainerUI::inner_rect() const {
  RECT r = m_rcItem;
  r.left += m_rcInset.left;
  r.top += m_rcInset.top;
  r.right -= m_rcInset.right;
  r.bottom -= m_rcInset.bottom;
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

void CContainerUI::SetFloatPos(CControlUI* item) {
  // The position is relative to the parent's top left corner; a floating
  // item without a size takes the rest of the parent.
  SIZE xy = item->GetFixedXY();
  int cx = item->GetFixedWidth(), cy = item->GetFixedHeight();
  if (cx <= 0) cx = std::max(0, width_of(m_rcItem) - xy.cx);
  if (cy <= 0) cy = std::max(0, height_of(m_rcItem) - xy.cy);
  cx = clamp_to(cx, item->GetMinWidth(), item->GetMaxWidth());
  cy = clamp_to(cy, item->GetMinHeight(), item->GetMaxHeight());
  RECT r{m_rcItem.left + xy.cx, m_rcItem.top + xy.cy, m_rcItem.left + xy.cx + cx, m_rcItem.top + xy.cy + cy};
  item->SetPos(r);
}

void CContainerUI::SetPos(RECT rc) {
  CControlUI::SetPos(rc);
  RECT in = inner_rect();
  for (CControlUI* c : m_items) {
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) {
      SetFloatPos(c);
      continue;
    }
    RECT pad = c->GetPadding();
    RECT r{in.left + pad.left, in.top + pad.top, in.right - pad.right, in.bottom - pad.bottom};
    SIZE sz = c->EstimateSize(SIZE{width_of(r), height_of(r)});
    if (sz.cx > 0) r.right = r.left + clamp_to(sz.cx, c->GetMinWidth(), c->GetMaxWidth());
    if (sz.cy > 0) r.bottom = r.top + clamp_to(sz.cy, c->GetMinHeight(), c->GetMaxHeight());
    c->SetPos(r);
  }
}

void CVerticalLayoutUI::SetPos(RECT rc) {
  CControlUI::SetPos(rc);
  RECT in = inner_rect();
  const SIZE avail{width_of(in), height_of(in)};
  std::vector<CControlUI*> flow;
  int room = avail.cy;
  for (CControlUI* c : m_items) {
    if (!c->IsVisible() || c->IsFloat()) continue;
    room -= c->GetPadding().top + c->GetPadding().bottom;
    flow.push_back(c);
  }
  if (flow.size() > 1) room -= m_iChildPadding * static_cast<int>(flow.size() - 1);
  const std::vector<int> heights = share_room(flow, room, true, avail);
  size_t k = 0;
  int y = in.top;
  for (CControlUI* c : m_items) {
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) {
      SetFloatPos(c);
      continue;
    }
    SIZE sz = c->EstimateSize(avail);
    RECT pad = c->GetPadding();
    const int cy = heights[k++];
    int cx = sz.cx > 0 ? sz.cx : avail.cx - pad.left - pad.right;
    cx = clamp_to(cx, c->GetMinWidth(), c->GetMaxWidth());
    RECT r{in.left + pad.left, y + pad.top, in.left + pad.left + cx, y + pad.top + cy};
    c->SetPos(r);
    y += pad.top + cy + pad.bottom + m_iChildPadding;
  }
}

void CHorizontalLayoutUI::SetPos(RECT rc) {
  CControlUI::SetPos(rc);
  layout_row(inner_rect(), nullptr);
}

void CHorizontalLayoutUI::layout_row(RECT in, const std::vector<int>* widths) {
  const SIZE avail{width_of(in), height_of(in)};
  auto place = [&](CControlUI* c, int x, int cx) {
    SIZE sz = c->EstimateSize(avail);
    RECT pad = c->GetPadding();
    int cy = sz.cy > 0 ? sz.cy : avail.cy - pad.top - pad.bottom;
    cy = clamp_to(cy, c->GetMinHeight(), c->GetMaxHeight());
    c->SetPos(RECT{x + pad.left, in.top + pad.top, x + pad.left + std::max(0, cx), in.top + pad.top + cy});
  };
  size_t first_free = 0;
  int x = in.left;
  if (widths) {
    // A list row: item i fills column i, so the row lines up with the header.
    for (size_t i = 0; i < m_items.size() && i < widths->size(); ++i) {
      CControlUI* c = m_items[i];
      int column = (*widths)[i];
      if (c->IsVisible() && !c->IsFloat()) {
        RECT pad = c->GetPadding();
        SIZE sz = c->EstimateSize(avail);
        int cx = column - pad.left - pad.right;
        if (sz.cx > 0) cx = std::min(cx, sz.cx);
        place(c, x, clamp_to(cx, c->GetMinWidth(), c->GetMaxWidth()));
      } else if (c->IsVisible()) {
        SetFloatPos(c);
      }
      x += column;
    }
    first_free = std::min(m_items.size(), widths->size());
  }
  std::vector<CControlUI*> flow;
  int room = in.right - x;
  for (size_t i = first_free; i < m_items.size(); ++i) {
    CControlUI* c = m_items[i];
    if (!c->IsVisible() || c->IsFloat()) continue;
    room -= c->GetPadding().left + c->GetPadding().right;
    flow.push_back(c);
  }
  if (flow.size() > 1) room -= m_iChildPadding * static_cast<int>(flow.size() - 1);
  const std::vector<int> widths_of = share_room(flow, room, false, avail);
  size_t k = 0;
  for (size_t i = first_free; i < m_items.size(); ++i) {
    CControlUI* c = m_items[i];
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) {
      SetFloatPos(c);
      continue;
    }
    RECT pad = c->GetPadding();
    const int cx = widths_of[k++];
    place(c, x, cx);
    x += pad.left + cx + pad.right + m_iChildPadding;
  }
}

void CTabLayoutUI::SetPos(RECT rc) {
  CControlUI::SetPos(rc);
  RECT in = inner_rect();
  for (CControlUI* c : m_items) {
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) {
      SetFloatPos(c);
      continue;
    }
    RECT pad = c->GetPadding();
    RECT r{in.left + pad.left, in.top + pad.top, in.right - pad.right, in.bottom - pad.bottom};
    SIZE sz = c->EstimateSize(SIZE{width_of(r), height_of(r)});
    if (sz.cx > 0) r.right = r.left + clamp_to(sz.cx, c->GetMinWidth(), c->GetMaxWidth());
    if (sz.cy > 0) r.bottom = r.top + clamp_to(sz.cy, c->GetMinHeight(), c->GetMaxHeight());
    c->SetPos(r);
  }
}

// --- lists ---------------------------------------------------------------------

bool CListHeaderItemUI::IsSeparator() const { return GetAttribute(L"width") == L"0"; }

SIZE CListHeaderUI::EstimateSize(SIZE available) {
  SIZE sz = CHorizontalLayoutUI::EstimateSize(available);
  if (sz.cy <= 0) sz.cy = kDefaultHeaderHeight;
  return sz;
}

void CListHeaderUI::SetPos(RECT rc) {
  CControlUI::SetPos(rc);
  RECT in = inner_rect();
  // Columns with a width keep it, separators take none, the others share.
  int fixed = 0, shared = 0;
  for (CControlUI* c : m_items) {
    auto* item = static_cast<CListHeaderItemUI*>(c->GetInterface(L"ListHeaderItem"));
    if (!c->IsVisible() || (item && item->IsSeparator())) continue;
    if (c->GetFixedWidth() > 0)
      fixed += c->GetFixedWidth();
    else
      ++shared;
  }
  const int room = std::max(0, width_of(in) - fixed);
  const int share = shared ? room / shared : 0;
  int spare = shared ? room - share * shared : 0;
  std::vector<int> widths;
  for (CControlUI* c : m_items) {
    auto* item = static_cast<CListHeaderItemUI*>(c->GetInterface(L"ListHeaderItem"));
    int w = 0;
    if (c->IsVisible() && !(item && item->IsSeparator())) {
      w = c->GetFixedWidth() > 0 ? c->GetFixedWidth() : share;
      if (c->GetFixedWidth() <= 0 && --shared == 0) w += spare;
    }
    widths.push_back(w);
  }
  layout_row(in, &widths);
}

std::vector<int> CListHeaderUI::ColumnWidths() const {
  std::vector<int> widths;
  for (size_t i = 0; i < m_items.size(); ++i) {
    CControlUI* c = m_items[i];
    // A column is as wide as the room up to the next one.
    const RECT r = c->GetPos();
    if (!c->IsVisible()) {
      widths.push_back(0);
      continue;
    }
    int right = r.right + c->GetPadding().right;
    int left = r.left - c->GetPadding().left;
    widths.push_back(std::max(0, right - left));
  }
  return widths;
}

std::vector<int> CListUI::ColumnWidths() const {
  return m_pHeader && m_pHeader->GetCount() > 0 ? m_pHeader->ColumnWidths() : std::vector<int>();
}

SIZE CListContainerElementUI::EstimateSize(SIZE available) {
  SIZE sz = CListItemT::EstimateSize(available);
  if (sz.cy <= 0) sz.cy = kDefaultRowHeight;
  return sz;
}

void CListContainerElementUI::SetPos(RECT rc) {
  CControlUI::SetPos(rc);
  std::vector<int> widths = m_pOwner ? m_pOwner->ColumnWidths() : std::vector<int>();
  layout_row(inner_rect(), widths.empty() ? nullptr : &widths);
}

SIZE CListLabelElementUI::EstimateSize(SIZE available) {
  SIZE sz = CListItemT::EstimateSize(available);
  if (sz.cy <= 0) sz.cy = kDefaultRowHeight;
  return sz;
}

RECT CListUI::scrollbar_rect() const {
  return RECT{m_rcRows.right, m_rcRows.top, m_rcRows.right + kScrollbarWidth, m_rcRows.bottom};
}

RECT CListUI::thumb_rect() const {
  RECT bar = scrollbar_rect();
  const int view = height_of(m_rcRows);
  if (m_nContentHeight <= view || view <= 0) return RECT{0, 0, 0, 0};
  int thumb = std::max(20, view * view / m_nContentHeight);
  thumb = std::min(thumb, view);
  const int range = GetScrollRange();
  int top = bar.top + (range ? static_cast<int>(static_cast<long long>(view - thumb) * m_nScrollY / range) : 0);
  return RECT{bar.left + 1, top, bar.right - 1, top + thumb};
}

void CListUI::SetPos(RECT rc) {
  CControlUI::SetPos(rc);
  RECT in = inner_rect();
  int header_height = 0;
  if (m_pHeader && m_pHeader->GetCount() > 0 && m_pHeader->IsVisible())
    header_height = m_pHeader->EstimateSize(SIZE{width_of(in), height_of(in)}).cy;
  RECT rows{in.left, in.top + header_height, in.right, in.bottom};
  if (rows.bottom < rows.top) rows.bottom = rows.top;
  m_nContentHeight = 0;
  int count = 0;
  for (CControlUI* c : m_items) {
    if (!c->IsVisible() || c->IsFloat()) continue;
    RECT pad = c->GetPadding();
    SIZE sz = c->EstimateSize(SIZE{width_of(rows), height_of(rows)});
    m_nContentHeight += (sz.cy > 0 ? sz.cy : kDefaultRowHeight) + pad.top + pad.bottom;
    ++count;
  }
  if (count > 1) m_nContentHeight += m_iChildPadding * (count - 1);
  // Rows that overflow leave room for the scroll bar, header included.
  const bool overflow = m_bScrollbar && m_nContentHeight > height_of(rows);
  if (overflow) rows.right = std::max(rows.left, rows.right - kScrollbarWidth);
  m_rcRows = rows;
  if (m_pHeader && header_height > 0) m_pHeader->SetPos(RECT{in.left, in.top, rows.right, in.top + header_height});
  m_nScrollY = clamp_to(m_nScrollY, 0, GetScrollRange());
  int y = rows.top - m_nScrollY;
  for (CControlUI* c : m_items) {
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) {
      SetFloatPos(c);
      continue;
    }
    RECT pad = c->GetPadding();
    SIZE sz = c->EstimateSize(SIZE{width_of(rows), height_of(rows)});
    int cy = sz.cy > 0 ? sz.cy : kDefaultRowHeight;
    c->SetPos(RECT{rows.left + pad.left, y + pad.top, rows.right - pad.right, y + pad.top + cy});
    y += pad.top + cy + pad.bottom + m_iChildPadding;
  }
}

void CListUI::SetScrollPos(int y) {
  y = clamp_to(y, 0, GetScrollRange());
  if (y == m_nScrollY) return;
  m_nScrollY = y;
  SetPos(m_rcItem);
  Invalidate();
}

void CListUI::EnsureVisible(int index) {
  CControlUI* c = GetItemAt(index);
  if (!c || !c->IsVisible()) return;
  RECT r = c->GetPos();
  if (r.top < m_rcRows.top)
    SetScrollPos(m_nScrollY - (m_rcRows.top - r.top));
  else if (r.bottom > m_rcRows.bottom)
    SetScrollPos(m_nScrollY + (r.bottom - m_rcRows.bottom));
}

// --- the window ------------------------------------------------------------------

void CPaintManagerUI::NeedUpdate() {
  m_bUpdateNeeded = true;
  Invalidate();
}

void CPaintManagerUI::UpdateLayout() {
  RECT client{0, 0, 0, 0};
  if (m_hWnd) GetClientRect(m_hWnd, &client);
  layout_to(SIZE{width_of(client), height_of(client)});
}

void CPaintManagerUI::layout_to(SIZE size) {
  const RECT client{0, 0, size.cx, size.cy};
  if (!m_bUpdateNeeded && size.cx == m_szLaidOut.cx && size.cy == m_szLaidOut.cy) return;
  m_bUpdateNeeded = false;
  m_szLaidOut = size;
  if (!m_pRoot) return;
  // Each control's move would invalidate its own area: the window is
  // repainted whole instead.
  m_bLayingOut = true;
  m_pRoot->SetPos(client);
  m_bLayingOut = false;
  Invalidate();
}

}  // namespace DuiLib
