// Painting the control tree into a display canvas. Each control draws its
// background colour (or gradient), background image, state image, text and
// border, clipped to its rectangle; containers draw their items inside their
// inset. Skins name images that may not exist yet: a control whose images
// cannot be read falls back to its colours, and a button without either gets
// a plain face of the kit's own, so a window never shows garbage.
#include "host/extras.h"

#include <cwctype>

#include "UIlib.h"
#include "host/display.h"

namespace DuiLib {

namespace {

using host::display::Canvas;

// The kit's own plain look for controls whose skin gives no images.
constexpr DWORD kAccent = 0xFF2A7FD4;
constexpr DWORD kFace = 0xFFF4F6F9, kFaceHot = 0xFFE8F1FB, kFacePushed = 0xFFD5E6F8;
constexpr DWORD kFaceBorder = 0xFFC9D0D9, kFaceDisabled = 0xFFF2F2F2;
constexpr DWORD kEditBorder = 0xFFC5CBD3, kEditDisabled = 0xFFF3F3F3;
constexpr DWORD kHeaderBk = 0xFFF3F5F8, kHeaderText = 0xFF555555, kHeaderLine = 0xFFDDE1E6;
constexpr DWORD kScrollTrack = 0xFFF1F1F1, kScrollThumb = 0xFFC1C5CB;
constexpr DWORD kSelection = 0xFF3390FF;
constexpr UINT kTextFlags = DT_NOPREFIX;

bool intersects(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}
RECT intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}
bool empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

host::display::Font to_font(const TFontInfo& f) {
  host::display::Font out;
  out.face = f.sFontName.str();
  out.size = f.iSize;
  out.bold = f.bBold;
  out.italic = f.bItalic;
  out.underline = f.bUnderline;
  return out;
}

host::display::Font font_of(CPaintManagerUI* pm, int id) {
  static const TFontInfo plain;
  return to_font(pm ? pm->GetFontInfo(id) : plain);
}

// Light text sits on a coloured bar: state shows as a light veil there.
bool is_light(DWORD argb) {
  const int r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  return (r * 299 + g * 587 + b * 114) / 1000 > 190;
}

bool in_list_row(const CControlUI* c) {
  for (const CControlUI* p = c->GetParent(); p; p = p->GetParent())
    if (const_cast<CControlUI*>(p)->GetInterface(L"ListItem")) return true;
  return false;
}

bool is_ancestor_or_self(const CControlUI* a, const CControlUI* c) {
  for (; c; c = c->GetParent())
    if (c == a) return true;
  return false;
}

// The skin's html text without its markup: <n> and {n} break the line.
std::wstring strip_markup(const std::wstring& s) {
  std::wstring out;
  for (size_t i = 0; i < s.size(); ++i) {
    wchar_t c = s[i];
    if (c == L'<' || c == L'{') {
      const wchar_t close = c == L'<' ? L'>' : L'}';
      size_t end = s.find(close, i + 1);
      if (end != std::wstring::npos && end - i <= 40) {
        std::wstring tag = s.substr(i + 1, end - i - 1);
        if (tag == L"n" || tag == L"br" || tag == L"p" || tag == L"/p") out += L'\n';
        i = end;
        continue;
      }
    }
    out += c;
  }
  return out;
}

// Parses key='value' pairs of an image string; a bare string is the file.
void parse_image(const std::wstring& s, TDrawInfo* info) {
  if (s.find(L'=') == std::wstring::npos) {
    info->sImageName = s;
    return;
  }
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::iswspace(s[i])) ++i;
    size_t eq = s.find(L'=', i);
    if (eq == std::wstring::npos) break;
    std::wstring key = s.substr(i, eq - i);
    while (!key.empty() && std::iswspace(key.back())) key.pop_back();
    size_t q = eq + 1;
    while (q < s.size() && std::iswspace(s[q])) ++q;
    if (q >= s.size()) break;
    std::wstring value;
    if (s[q] == L'\'' || s[q] == L'"') {
      size_t end = s.find(s[q], q + 1);
      if (end == std::wstring::npos) break;
      value = s.substr(q + 1, end - q - 1);
      i = end + 1;
    } else {
      size_t end = q;
      while (end < s.size() && !std::iswspace(s[end])) ++end;
      value = s.substr(q, end - q);
      i = end;
    }
    if (key == L"file" || key == L"res") {
      info->sImageName = value;
    } else if (key == L"source") {
      info->rcSource = ParseRect(value.c_str());
      info->bSource = true;
    } else if (key == L"corner") {
      info->rcCorner = ParseRect(value.c_str());
      info->bCorner = true;
    } else if (key == L"dest") {
      info->rcDest = ParseRect(value.c_str());
      info->bDest = true;
    } else if (key == L"fade") {
      info->uFade = static_cast<BYTE>(std::max(0L, std::min(255L, std::wcstol(value.c_str(), nullptr, 10))));
    }
  }
}

}  // namespace

// --- the paint manager --------------------------------------------------------

bool CPaintManagerUI::IsDrawn() {
  static const bool drawn = host::display::active();
  return drawn;
}

void CPaintManagerUI::Invalidate(const RECT& rc) {
  if (m_bLayingOut || !m_hWnd || !IsDrawn() || empty(rc)) return;
  InvalidateRect(m_hWnd, &rc, FALSE);
}

void CPaintManagerUI::Invalidate() {
  if (m_bLayingOut || !m_hWnd || !IsDrawn()) return;
  InvalidateRect(m_hWnd, nullptr, FALSE);
}

void CPaintManagerUI::AddFont(int id, LPCWSTR face, int size, bool bold, bool underline, bool italic, bool is_default) {
  TFontInfo f;
  f.sFontName = face;
  f.iSize = size > 0 ? size : 12;
  f.bBold = bold;
  f.bUnderline = underline;
  f.bItalic = italic;
  if (id < 0) id = static_cast<int>(m_fonts.size());
  m_fonts.erase(std::remove_if(m_fonts.begin(), m_fonts.end(), [id](const auto& e) { return e.first == id; }),
                m_fonts.end());
  m_fonts.emplace_back(id, f);
  if (is_default) m_defaultFont = f;
  NeedUpdate();
}

void CPaintManagerUI::SetDefaultFont(LPCWSTR face, int size, bool bold, bool underline, bool italic) {
  m_defaultFont.sFontName = face;
  m_defaultFont.iSize = size > 0 ? size : 12;
  m_defaultFont.bBold = bold;
  m_defaultFont.bUnderline = underline;
  m_defaultFont.bItalic = italic;
  NeedUpdate();
}

const TFontInfo& CPaintManagerUI::GetFontInfo(int id) const {
  for (const auto& [key, font] : m_fonts)
    if (key == id) return font;
  return m_defaultFont;
}

const TDrawInfo* CPaintManagerUI::GetDrawInfo(const CDuiString& image) {
  if (image.IsEmpty()) return nullptr;
  auto it = m_images.find(image.str());
  if (it != m_images.end()) return it->second.get();
  auto info = std::make_shared<TDrawInfo>();
  parse_image(image.str(), info.get());
  if (!info->sImageName.IsEmpty()) {
    std::string path = CDialogBuilder::ResolveSkinPath(info->sImageName.str());
    if (!path.empty()) info->image = host::display::load_image(path);
  }
  m_images.emplace(image.str(), info);  // a missing image is remembered as missing
  return info.get();
}

host::display::Canvas* CPaintManagerUI::GetMeasureCanvas() {
  if (!m_measure) m_measure = host::display::make_canvas(1, 1, 1.0);
  return m_measure.get();
}

void CPaintManagerUI::Render(Canvas& canvas, const RECT& paint) {
  m_bRendered = true;
  layout_to(SIZE{canvas.width(), canvas.height()});
  RECT area = intersect(paint, RECT{0, 0, canvas.width(), canvas.height()});
  if (empty(area)) return;
  canvas.push_clip(area);
  canvas.fill(area, 0xFFFFFFFF);
  if (m_pRoot && m_pRoot->IsVisible()) m_pRoot->DoPaint(canvas, area);
  canvas.pop_clip();
}

void CPaintManagerUI::paint_window() {
  PAINTSTRUCT ps{};
  if (!BeginPaint(m_hWnd, &ps)) return;
  RECT client{0, 0, 0, 0};
  GetClientRect(m_hWnd, &client);
  if (IsDrawn() && !empty(client)) {
    bool whole = false;
    if (!m_canvas || m_canvas->width() != client.right || m_canvas->height() != client.bottom) {
      m_canvas = host::display::make_canvas(client.right, client.bottom);
      whole = true;
    }
    if (m_canvas) {
      RECT area = whole ? client : intersect(ps.rcPaint, client);
      if (!empty(area)) {
        Render(*m_canvas, area);
        host::display::present(m_hWnd, *m_canvas, whole ? nullptr : &area);
        update_desktop_title();
        if (host::display::accessibility_wanted()) publish_accessible();
        if (m_pFocus && m_pFocus->GetInterface(L"Edit")) update_text_input();  // the caret may have moved
      }
    }
  }
  EndPaint(m_hWnd, &ps);
}

// --- every control ------------------------------------------------------------

bool CControlUI::DrawImage(Canvas& canvas, const CDuiString& image) {
  const TDrawInfo* info = m_pManager ? m_pManager->GetDrawInfo(image) : nullptr;
  if (!info || !info->image) return false;
  RECT dest = m_rcItem;
  if (info->bDest) {
    dest = RECT{m_rcItem.left + info->rcDest.left, m_rcItem.top + info->rcDest.top, m_rcItem.left + info->rcDest.right,
                m_rcItem.top + info->rcDest.bottom};
  }
  canvas.image(*info->image, dest, info->bSource ? &info->rcSource : nullptr, info->uFade,
               info->bCorner ? &info->rcCorner : nullptr);
  return true;
}

void CControlUI::DoPaint(Canvas& canvas, const RECT& paint) {
  if (!intersects(m_rcItem, paint)) return;
  canvas.push_clip(m_rcItem);
  PaintBkColor(canvas);
  PaintBkImage(canvas);
  PaintStatusImage(canvas);
  PaintText(canvas);
  PaintBorder(canvas);
  canvas.pop_clip();
}

void CControlUI::PaintBkColor(Canvas& canvas) {
  if (!m_dwBackColor) return;
  if (m_dwBackColor2)
    canvas.gradient(m_rcItem, m_dwBackColor, m_dwBackColor2, true);
  else if (m_cxyBorderRound.cx > 0)
    canvas.round_fill(m_rcItem, m_cxyBorderRound.cx, m_dwBackColor);
  else
    canvas.fill(m_rcItem, m_dwBackColor);
}

void CControlUI::PaintBkImage(Canvas& canvas) {
  if (!m_sBkImage.IsEmpty()) DrawImage(canvas, m_sBkImage);
}

void CControlUI::PaintBorder(Canvas& canvas) {
  DWORD color = IsFocused() && m_dwFocusBorderColor ? m_dwFocusBorderColor : m_dwBorderColor;
  if (!color || m_nBorderSize <= 0) return;
  canvas.frame(m_rcItem, color, m_nBorderSize, m_cxyBorderRound.cx);
}

void CContainerUI::paint_items(Canvas& canvas, const RECT& paint, const RECT& clip) {
  RECT area = intersect(paint, clip);
  if (empty(area)) return;
  canvas.push_clip(clip);
  for (CControlUI* c : m_items)
    if (c->IsVisible() && intersects(c->GetPos(), area)) c->DoPaint(canvas, area);
  canvas.pop_clip();
}

void CContainerUI::DoPaint(Canvas& canvas, const RECT& paint) {
  if (!intersects(m_rcItem, paint)) return;
  canvas.push_clip(m_rcItem);
  PaintBkColor(canvas);
  PaintBkImage(canvas);
  PaintStatusImage(canvas);
  PaintText(canvas);
  paint_items(canvas, paint, inner_rect());
  // The border last, so that items flush with the edge do not hide it.
  PaintBorder(canvas);
  canvas.pop_clip();
}

// --- labels and text -------------------------------------------------------------

std::wstring CLabelUI::shown_text() const { return m_bShowHtml ? strip_markup(m_sText.str()) : m_sText.str(); }

void CLabelUI::draw_text(Canvas& canvas, const std::wstring& text, DWORD color, UINT style) const {
  if (text.empty() || !color) return;
  RECT r{m_rcItem.left + m_rcTextPadding.left, m_rcItem.top + m_rcTextPadding.top,
         m_rcItem.right - m_rcTextPadding.right, m_rcItem.bottom - m_rcTextPadding.bottom};
  if (empty(r)) return;
  canvas.text(r, text, font_of(m_pManager, m_iFont), color, style | kTextFlags);
}

SIZE CLabelUI::EstimateSize(SIZE available) {
  SIZE sz = CControlUI::EstimateSize(available);
  if (sz.cx == 0 && GetAttribute(L"autocalcwidth") == L"true" && m_pManager) {
    if (Canvas* c = m_pManager->GetMeasureCanvas()) {
      sz.cx =
          c->text_size(shown_text(), font_of(m_pManager, m_iFont)).cx + m_rcTextPadding.left + m_rcTextPadding.right;
    }
  }
  return sz;
}

void CLabelUI::PaintText(Canvas& canvas) {
  DWORD color = m_dwTextColor ? m_dwTextColor : (m_pManager ? m_pManager->GetDefaultFontColor() : 0xFF000000);
  if (!IsEnabled())
    color = m_dwDisabledTextColor ? m_dwDisabledTextColor
                                  : (m_pManager ? m_pManager->GetDefaultDisabledColor() : 0xFFA7A6AA);
  draw_text(canvas, shown_text(), color, m_uTextStyle);
}

// --- buttons ---------------------------------------------------------------------

bool CButtonUI::plain_face() const {
  if (m_dwBackColor) return false;
  auto usable = [this](const CDuiString& s) {
    const TDrawInfo* info = m_pManager && !s.IsEmpty() ? m_pManager->GetDrawInfo(s) : nullptr;
    return info && info->image;
  };
  return !usable(m_sNormalImage) && !usable(m_sBkImage);
}

DWORD CButtonUI::state_text_color() const {
  CPaintManagerUI* pm = m_pManager;
  if (!IsEnabled())
    return m_dwDisabledTextColor ? m_dwDisabledTextColor : (pm ? pm->GetDefaultDisabledColor() : 0xFFA7A6AA);
  if (IsPushed() && m_dwPushedTextColor) return m_dwPushedTextColor;
  if (IsHot() && m_dwHotTextColor) return m_dwHotTextColor;
  if (IsFocused() && m_dwFocusedTextColor) return m_dwFocusedTextColor;
  return m_dwTextColor ? m_dwTextColor : (pm ? pm->GetDefaultFontColor() : 0xFF000000);
}

void CButtonUI::PaintBkColor(Canvas& canvas) {
  const int radius = m_cxyBorderRound.cx > 0 ? m_cxyBorderRound.cx : 0;
  auto fill = [&](DWORD c) {
    if (radius)
      canvas.round_fill(m_rcItem, radius, c);
    else
      canvas.fill(m_rcItem, c);
  };
  if (!IsEnabled() && m_dwDisabledBkColor) return fill(m_dwDisabledBkColor);
  if (IsEnabled() && IsPushed() && m_dwPushedBkColor) return fill(m_dwPushedBkColor);
  if (IsEnabled() && IsHot() && m_dwHotBkColor) return fill(m_dwHotBkColor);
  if (m_dwBackColor) {
    CControlUI::PaintBkColor(canvas);
    // A coloured button without state colours still answers the pointer.
    if (IsEnabled() && IsPushed())
      fill(0x33000000);
    else if (IsEnabled() && IsHot())
      fill(0x1A000000);
    return;
  }
  if (!plain_face()) return;
  const DWORD text = m_dwTextColor ? m_dwTextColor : 0xFF000000;
  // A button of an image alone whose image is missing: only the pointer shows it.
  if (m_sText.IsEmpty()) {
    if (IsEnabled() && (IsHot() || IsPushed())) canvas.fill(m_rcItem, is_light(text) ? 0x26FFFFFF : 0x14000000);
    return;
  }
  if (text == 0xFF0000FF || in_list_row(this)) return;  // a link-like button: its text shows the state
  if (is_light(text)) {
    if (IsEnabled() && IsPushed())
      canvas.fill(m_rcItem, 0x40FFFFFF);
    else if (IsEnabled() && IsHot())
      canvas.fill(m_rcItem, 0x26FFFFFF);
    return;
  }
  RECT face = m_rcItem;
  const DWORD bk = !IsEnabled() ? kFaceDisabled : IsPushed() ? kFacePushed : IsHot() ? kFaceHot : kFace;
  canvas.round_fill(face, 3, bk);
  canvas.frame(face, IsEnabled() && (IsHot() || IsFocused()) ? kAccent : kFaceBorder, 1, 3);
}

void CButtonUI::PaintStatusImage(Canvas& canvas) {
  bool drawn = false;
  if (!IsEnabled() && !m_sDisabledImage.IsEmpty()) drawn = DrawImage(canvas, m_sDisabledImage);
  if (!drawn && IsEnabled() && IsPushed() && !m_sPushedImage.IsEmpty()) drawn = DrawImage(canvas, m_sPushedImage);
  if (!drawn && IsEnabled() && (IsHot() || IsPushed()) && !m_sHotImage.IsEmpty())
    drawn = DrawImage(canvas, m_sHotImage);
  if (!drawn && IsFocused() && !m_sFocusedImage.IsEmpty()) drawn = DrawImage(canvas, m_sFocusedImage);
  if (!drawn && !m_sNormalImage.IsEmpty()) DrawImage(canvas, m_sNormalImage);
  if (IsEnabled() && IsHot() && !m_sHotForeImage.IsEmpty() && DrawImage(canvas, m_sHotForeImage)) return;
  if (!m_sForeImage.IsEmpty()) DrawImage(canvas, m_sForeImage);
}

void CButtonUI::PaintText(Canvas& canvas) {
  const DWORD color = state_text_color();
  const std::wstring text = shown_text();
  if (plain_face() && !m_dwBackColor && (m_dwTextColor == 0xFF0000FF || in_list_row(this)) && IsEnabled() &&
      (IsHot() || IsPushed())) {
    // A link-like button underlines its text under the pointer.
    RECT r{m_rcItem.left + m_rcTextPadding.left, m_rcItem.top + m_rcTextPadding.top,
           m_rcItem.right - m_rcTextPadding.right, m_rcItem.bottom - m_rcTextPadding.bottom};
    host::display::Font f = font_of(m_pManager, m_iFont);
    f.underline = true;
    canvas.text(r, text, f, color, m_uTextStyle | kTextFlags);
    return;
  }
  draw_text(canvas, text, color, m_uTextStyle);
}

// The keyboard's focus, once the keyboard is in use: a dotted frame inside
// the control in its text colour, which its face always sets off.
void CButtonUI::PaintBorder(Canvas& canvas) {
  CLabelUI::PaintBorder(canvas);
  if (!IsFocused() || !IsEnabled() || !m_pManager || !m_pManager->IsFocusMarked()) return;
  const RECT r{m_rcItem.left + 2, m_rcItem.top + 2, m_rcItem.right - 2, m_rcItem.bottom - 2};
  if (empty(r)) return;
  const DWORD color = state_text_color();
  for (LONG x = r.left; x < r.right; x += 2) {
    canvas.fill(RECT{x, r.top, x + 1, r.top + 1}, color);
    canvas.fill(RECT{x, r.bottom - 1, x + 1, r.bottom}, color);
  }
  for (LONG y = r.top; y < r.bottom; y += 2) {
    canvas.fill(RECT{r.left, y, r.left + 1, y + 1}, color);
    canvas.fill(RECT{r.right - 1, y, r.right, y + 1}, color);
  }
}

// --- options and check boxes -----------------------------------------------------

void COptionUI::PaintBkColor(Canvas& canvas) {
  if (m_bSelected && m_dwSelectedBkColor) {
    canvas.fill(m_rcItem, m_dwSelectedBkColor);
    return;
  }
  if (m_dwBackColor || !plain_face()) {
    CButtonUI::PaintBkColor(canvas);
    return;
  }
  // An option without images is a tab: a veil under the pointer, a bar under
  // the selected one.
  const DWORD text = m_dwTextColor ? m_dwTextColor : 0xFF000000;
  const bool light = is_light(text);
  if (IsEnabled() && (IsHot() || IsPushed()) && !m_bSelected) canvas.fill(m_rcItem, light ? 0x26FFFFFF : 0xFFEEF3F9);
  if (!m_bSelected) return;
  auto* usable = m_pManager && !m_sSelectedImage.IsEmpty() ? m_pManager->GetDrawInfo(m_sSelectedImage) : nullptr;
  if (usable && usable->image) return;
  if (light) canvas.fill(m_rcItem, 0x33FFFFFF);
  RECT bar{m_rcItem.left, m_rcItem.bottom - 3, m_rcItem.right, m_rcItem.bottom};
  canvas.fill(bar, light ? 0xFFFFFFFF : kAccent);
}

void COptionUI::PaintStatusImage(Canvas& canvas) {
  if (m_bSelected) {
    if (IsPushed() && !m_sSelectedPushedImage.IsEmpty() && DrawImage(canvas, m_sSelectedPushedImage)) return;
    if (IsHot() && !m_sSelectedHotImage.IsEmpty() && DrawImage(canvas, m_sSelectedHotImage)) return;
    if (!m_sSelectedImage.IsEmpty() && DrawImage(canvas, m_sSelectedImage)) return;
  }
  CButtonUI::PaintStatusImage(canvas);
}

void COptionUI::PaintText(Canvas& canvas) {
  DWORD color = state_text_color();
  if (m_bSelected && IsEnabled()) {
    if (m_dwSelectedTextColor)
      color = m_dwSelectedTextColor;
    else if (plain_face() && !m_dwBackColor && !is_light(m_dwTextColor ? m_dwTextColor : 0xFF000000))
      color = kAccent;
  }
  draw_text(canvas, shown_text(), color, m_uTextStyle);
}

void CCheckBoxUI::PaintBkColor(Canvas& canvas) { CControlUI::PaintBkColor(canvas); }

void CCheckBoxUI::PaintStatusImage(Canvas& canvas) {
  if (!plain_face()) {
    COptionUI::PaintStatusImage(canvas);
    return;
  }
  // The kit's own box at the left, with a tick when checked; a check box of
  // a group is one choice of several, drawn round with a dot, as a radio button.
  const int box = 14;
  const int top = m_rcItem.top + (m_rcItem.bottom - m_rcItem.top - box) / 2;
  RECT r{m_rcItem.left + 2, top, m_rcItem.left + 2 + box, top + box};
  if (!m_sGroupName.IsEmpty()) {
    const bool on = IsEnabled();
    canvas.round_fill(r, box / 2, on ? 0xFFFFFFFF : kFaceDisabled);
    canvas.frame(r, on && (m_bSelected || IsHot() || IsFocused()) ? kAccent : 0xFF8A96A3, 1, box / 2);
    if (m_bSelected)
      canvas.round_fill(RECT{r.left + 4, r.top + 4, r.right - 4, r.bottom - 4}, 3, on ? kAccent : 0xFFA7A6AA);
    return;
  }
  if (m_bSelected && IsEnabled()) {
    canvas.round_fill(r, 2, kAccent);
    canvas.line(r.left + 3, r.top + 7, r.left + 6, r.top + 10, 0xFFFFFFFF, 2);
    canvas.line(r.left + 6, r.top + 10, r.left + 11, r.top + 4, 0xFFFFFFFF, 2);
  } else {
    canvas.round_fill(r, 2, IsEnabled() ? 0xFFFFFFFF : kFaceDisabled);
    canvas.frame(r, IsEnabled() && (IsHot() || IsFocused()) ? kAccent : 0xFF8A96A3, 1, 2);
    if (m_bSelected) {
      canvas.line(r.left + 3, r.top + 7, r.left + 6, r.top + 10, 0xFFA7A6AA, 2);
      canvas.line(r.left + 6, r.top + 10, r.left + 11, r.top + 4, 0xFFA7A6AA, 2);
    }
  }
}

void CCheckBoxUI::PaintText(Canvas& canvas) {
  RECT keep = m_rcTextPadding;
  if (plain_face()) m_rcTextPadding.left = std::max<LONG>(m_rcTextPadding.left, 22);
  UINT style = m_uTextStyle;
  if (!(style & (DT_CENTER | DT_RIGHT))) style |= DT_LEFT;
  draw_text(canvas, shown_text(), state_text_color(), style & ~static_cast<UINT>(DT_CENTER));
  m_rcTextPadding = keep;
}

// --- edits -----------------------------------------------------------------------

std::wstring CEditUI::display_text() const {
  if (m_bPasswordMode) return std::wstring(static_cast<size_t>(m_sText.GetLength()), m_cPasswordChar);
  return m_sText.str();
}

RECT CEditUI::text_rect() const {
  return RECT{m_rcItem.left + 4 + m_rcTextPadding.left, m_rcItem.top + 1 + m_rcTextPadding.top,
              m_rcItem.right - 4 - m_rcTextPadding.right, m_rcItem.bottom - 1 - m_rcTextPadding.bottom};
}

void CEditUI::DoPaint(Canvas& canvas, const RECT& paint) {
  if (!intersects(m_rcItem, paint)) return;
  canvas.push_clip(m_rcItem);
  const bool enabled = IsEnabled();
  DWORD bk = m_dwBackColor ? m_dwBackColor : 0xFFFFFFFF;
  if (!enabled || (m_bReadOnly && !m_bMultiLine && !m_dwBackColor)) bk = kEditDisabled;
  canvas.fill(m_rcItem, bk);
  PaintBkImage(canvas);
  const host::display::Font font = font_of(m_pManager, m_iFont);
  DWORD color = m_dwTextColor ? m_dwTextColor : (m_pManager ? m_pManager->GetDefaultFontColor() : 0xFF000000);
  if (!enabled)
    color = m_dwDisabledTextColor ? m_dwDisabledTextColor
                                  : (m_pManager ? m_pManager->GetDefaultDisabledColor() : 0xFFA7A6AA);
  const RECT tr = text_rect();
  const std::wstring shown = display_text();
  if (m_bMultiLine) {
    canvas.push_clip(tr);
    RECT r{tr.left, tr.top - m_nScrollY, tr.right, tr.bottom + 100000};
    canvas.text(r, shown, font, color, DT_LEFT | DT_TOP | DT_WORDBREAK | kTextFlags);
    canvas.pop_clip();
  } else if (!empty(tr)) {
    m_offsets = canvas.caret_offsets(shown, font);
    if (m_offsets.size() != shown.size() + 1) m_offsets.assign(shown.size() + 1, 0);
    const int line = canvas.text_size(L"Ag国", font).cy;
    const int top = tr.top + (tr.bottom - tr.top - line) / 2;
    const int view = tr.right - tr.left;
    const long caret = std::max(0L, std::min(m_nCaret, static_cast<long>(shown.size())));
    // Keep the caret in view; the text never scrolls further than its end.
    const int cx = m_offsets[static_cast<size_t>(caret)];
    if (cx - m_nScrollX > view - 2) m_nScrollX = cx - (view - 2);
    if (cx - m_nScrollX < 0) m_nScrollX = cx;
    m_nScrollX = std::max(0, std::min(m_nScrollX, std::max(0, m_offsets.back() - (view - 2))));
    canvas.push_clip(tr);
    long s = 0, e = 0;
    GetSel(s, e);
    e = std::min(e, static_cast<long>(shown.size()));
    RECT sel{0, 0, 0, 0};
    if (IsFocused() && e > s) {
      sel = RECT{tr.left + m_offsets[static_cast<size_t>(s)] - m_nScrollX, top,
                 tr.left + m_offsets[static_cast<size_t>(e)] - m_nScrollX, top + line};
      canvas.fill(sel, kSelection);
    }
    RECT r{tr.left - m_nScrollX, top, tr.left - m_nScrollX + m_offsets.back() + 100, top + line};
    canvas.text(r, shown, font, color, DT_LEFT | DT_TOP | DT_SINGLELINE | kTextFlags);
    if (!empty(sel)) {
      canvas.push_clip(sel);
      canvas.text(r, shown, font, 0xFFFFFFFF, DT_LEFT | DT_TOP | DT_SINGLELINE | kTextFlags);
      canvas.pop_clip();
    }
    const int x = tr.left + cx - m_nScrollX;
    m_rcCaret = RECT{x, top, x + 1, top + line};
    if (IsFocused() && enabled && !m_bReadOnly) canvas.fill(m_rcCaret, color);
    canvas.pop_clip();
  }
  DWORD border = m_dwBorderColor ? m_dwBorderColor : kEditBorder;
  if (IsFocused() && enabled) border = m_dwFocusBorderColor ? m_dwFocusBorderColor : kAccent;
  canvas.frame(m_rcItem, border, std::max(1, m_nBorderSize), m_cxyBorderRound.cx);
  canvas.pop_clip();
}

// --- progress ----------------------------------------------------------------------

void CProgressUI::PaintStatusImage(Canvas& canvas) {
  if (!m_dwBackColor && m_sBkImage.IsEmpty()) canvas.fill(m_rcItem, 0xFFE6E9EE);
  const int span = m_nMax - m_nMin;
  if (span <= 0) return;
  RECT done = m_rcItem;
  done.right = done.left +
               static_cast<LONG>(static_cast<long long>(m_rcItem.right - m_rcItem.left) * (m_nValue - m_nMin) / span);
  if (empty(done)) return;
  canvas.push_clip(done);
  if (m_sForeImage.IsEmpty() || !DrawImage(canvas, m_sForeImage))
    canvas.fill(done, m_dwForeColor ? m_dwForeColor : kAccent);
  canvas.pop_clip();
}

// --- the web browser ------------------------------------------------------------------

void CWebBrowserUI::DoPaint(Canvas& canvas, const RECT& paint) {
  if (!intersects(m_rcItem, paint)) return;
  canvas.push_clip(m_rcItem);
  canvas.fill(m_rcItem, m_dwBackColor ? m_dwBackColor : 0xFFFFFFFF);
  const host::display::Font font = font_of(m_pManager, -1);
  std::wstring url = GetUrl().str();
  if (url.empty()) url = m_sHomePage.str();
  const int line = canvas.text_size(L"Ag国", font).cy + 6;
  const int mid = (m_rcItem.top + m_rcItem.bottom) / 2;
  RECT address{m_rcItem.left + 12, mid - line, m_rcItem.right - 12, mid};
  std::wstring caption = url.empty() ? L"没有网页" : L"网页地址：" + url;
  const long error = GetNavigateError();
  if (error > 0) caption += L"（无法打开）";
  canvas.text(address, caption, font, 0xFF666666,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | kTextFlags);
  m_rcLink = RECT{0, 0, 0, 0};
  if (!url.empty()) {
    const std::wstring link = L"在浏览器中打开";
    host::display::Font lf = font;
    lf.underline = true;
    SIZE sz = canvas.text_size(link, lf);
    const int left = (m_rcItem.left + m_rcItem.right - sz.cx) / 2;
    m_rcLink = RECT{left, mid + 2, left + sz.cx, mid + 2 + sz.cy};
    canvas.text(m_rcLink, link, lf, IsHot() ? 0xFF0050C8 : 0xFF0066CC, DT_LEFT | DT_TOP | DT_SINGLELINE | kTextFlags);
  }
  PaintBorder(canvas);
  canvas.pop_clip();
}

// --- lists ------------------------------------------------------------------------------

void CListHeaderItemUI::PaintBkColor(Canvas& canvas) {
  CControlUI::PaintBkColor(canvas);
  if (IsSeparator() || m_rcItem.right <= m_rcItem.left) return;
  canvas.line(m_rcItem.right - 1, m_rcItem.top + 6, m_rcItem.right - 1, m_rcItem.bottom - 6, kHeaderLine, 1);
}

void CListHeaderItemUI::PaintText(Canvas& canvas) {
  const DWORD color = m_dwTextColor ? m_dwTextColor : kHeaderText;
  draw_text(canvas, shown_text(), color, (m_uTextStyle | DT_END_ELLIPSIS) & ~static_cast<UINT>(DT_WORDBREAK));
}

template <class Base>
void CListItemT<Base>::PaintBkColor(Canvas& canvas) {
  CPaintManagerUI* pm = this->m_pManager;
  const bool hot = pm && pm->GetHotControl() && is_ancestor_or_self(this, pm->GetHotControl());
  const DWORD c = m_pOwner ? m_pOwner->ItemBkColor(m_iIndex, m_bSelected, hot && this->IsEnabled()) : 0;
  if (c) canvas.fill(this->m_rcItem, c);
  Base::PaintBkColor(canvas);
}

template void CListItemT<CHorizontalLayoutUI>::PaintBkColor(Canvas&);
template void CListItemT<CLabelUI>::PaintBkColor(Canvas&);

void CListLabelElementUI::PaintText(Canvas& canvas) {
  DWORD color = m_pOwner ? m_pOwner->ItemTextColor(m_bSelected, IsHot()) : 0;
  if (!color) color = m_dwTextColor ? m_dwTextColor : (m_pManager ? m_pManager->GetDefaultFontColor() : 0xFF000000);
  RECT keep = m_rcTextPadding;
  if (m_rcTextPadding.left == 0) m_rcTextPadding.left = 6;
  draw_text(canvas, shown_text(), color, m_uTextStyle | DT_END_ELLIPSIS);
  m_rcTextPadding = keep;
}

void CListTextElementUI::PaintText(Canvas& canvas) {
  DWORD color = m_pOwner ? m_pOwner->ItemTextColor(m_bSelected, IsHot()) : 0;
  if (!color) color = m_dwTextColor ? m_dwTextColor : (m_pManager ? m_pManager->GetDefaultFontColor() : 0xFF000000);
  std::vector<int> widths = m_pOwner ? m_pOwner->ColumnWidths() : std::vector<int>();
  if (widths.empty()) {
    CListLabelElementUI::PaintText(canvas);
    return;
  }
  const host::display::Font font = font_of(m_pManager, m_iFont);
  int x = m_rcItem.left;
  for (size_t i = 0; i < widths.size(); ++i) {
    RECT r{x + 6, m_rcItem.top, x + widths[i] - 6, m_rcItem.bottom};
    x += widths[i];
    if (static_cast<int>(i) >= GetColumnCount() || empty(r)) continue;
    const std::wstring t = GetText(static_cast<int>(i));
    if (!t.empty()) canvas.text(r, t, font, color, (m_uTextStyle | DT_END_ELLIPSIS | DT_SINGLELINE) | kTextFlags);
  }
}

void CListUI::DoPaint(Canvas& canvas, const RECT& paint) {
  if (!intersects(m_rcItem, paint)) return;
  canvas.push_clip(m_rcItem);
  PaintBkColor(canvas);
  PaintBkImage(canvas);
  if (m_pHeader && m_pHeader->GetCount() > 0 && m_pHeader->IsVisible()) {
    RECT h = m_pHeader->GetPos();
    if (!empty(h)) {
      if (!m_pHeader->GetBkColor()) canvas.fill(RECT{h.left, h.top, h.right, h.bottom}, kHeaderBk);
      m_pHeader->DoPaint(canvas, paint);
      canvas.line(h.left, h.bottom - 1, h.right, h.bottom - 1, kHeaderLine, 1);
    }
  }
  RECT rows = intersect(m_rcRows, paint);
  if (!empty(rows)) {
    canvas.push_clip(m_rcRows);
    for (CControlUI* c : m_items) {
      if (!c->IsVisible()) continue;
      RECT r = c->GetPos();
      if (r.bottom <= m_rcRows.top) continue;
      if (r.top >= m_rcRows.bottom) break;
      if (!intersects(r, rows)) continue;
      c->DoPaint(canvas, rows);
      if (m_dwItemLineColor) canvas.line(r.left, r.bottom - 1, r.right, r.bottom - 1, m_dwItemLineColor, 1);
    }
    canvas.pop_clip();
  }
  RECT thumb = thumb_rect();
  if (!empty(thumb)) {
    canvas.fill(scrollbar_rect(), kScrollTrack);
    canvas.round_fill(thumb, 3, m_bDragThumb ? 0xFF9EA4AC : kScrollThumb);
  }
  PaintBorder(canvas);
  canvas.pop_clip();
}

}  // namespace DuiLib

namespace DuiLib {

// --- menus -------------------------------------------------------------------------------

SIZE CMenuElementUI::EstimateSize(SIZE available) {
  SIZE sz = CListContainerElementUI::EstimateSize(available);
  if (GetFixedHeight() <= 0) sz.cy = 30;
  return sz;
}

void CMenuElementUI::DoPaint(Canvas& canvas, const RECT& paint) {
  if (!intersects(m_rcItem, paint)) return;
  canvas.push_clip(m_rcItem);
  if (IsEnabled() && (IsHot() || IsPushed())) canvas.fill(m_rcItem, kFaceHot);
  PaintBkImage(canvas);
  const DWORD color = !IsEnabled() ? 0xFFA7A6AA : 0xFF333333;
  if (m_bChecked) {
    const int cy = (m_rcItem.top + m_rcItem.bottom) / 2;
    canvas.line(m_rcItem.left + 10, cy, m_rcItem.left + 13, cy + 3, color, 2);
    canvas.line(m_rcItem.left + 13, cy + 3, m_rcItem.left + 19, cy - 4, color, 2);
  }
  bool submenu = false;
  for (int i = 0; i < GetCount(); ++i) submenu |= GetItemAt(i)->GetInterface(L"MenuElement") != nullptr;
  RECT text{m_rcItem.left + 28, m_rcItem.top, m_rcItem.right - 20, m_rcItem.bottom};
  canvas.text(text, m_sText.str(), font_of(m_pManager, m_iFont), color,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | kTextFlags);
  if (submenu) {
    const int cy = (m_rcItem.top + m_rcItem.bottom) / 2;
    canvas.line(m_rcItem.right - 14, cy - 4, m_rcItem.right - 10, cy, color, 1);
    canvas.line(m_rcItem.right - 10, cy, m_rcItem.right - 14, cy + 4, color, 1);
  }
  canvas.pop_clip();
}

}  // namespace DuiLib

// --- pictures for tests ------------------------------------------------------------------

namespace host::duilib {

std::unique_ptr<host::display::Canvas> snapshot(DuiLib::CPaintManagerUI& pm, SIZE size, double scale) {
  if (size.cx <= 0 || size.cy <= 0) {
    RECT client{0, 0, 0, 0};
    if (pm.GetPaintWindow()) GetClientRect(pm.GetPaintWindow(), &client);
    size = SIZE{client.right - client.left, client.bottom - client.top};
  }
  if (size.cx <= 0 || size.cy <= 0) size = pm.GetInitSize();
  if (size.cx <= 0 || size.cy <= 0) return nullptr;
  auto canvas = host::display::make_canvas(size.cx, size.cy, scale);
  if (!canvas) return nullptr;
  pm.Render(*canvas, RECT{0, 0, size.cx, size.cy});
  return canvas;
}

DuiLib::CPaintManagerUI* paint_manager(HWND h) {
  auto* wnd = reinterpret_cast<DuiLib::CWindowWnd*>(GetWindowLongPtrW(h, GWLP_USERDATA));
  if (!wnd) return nullptr;
  if (auto* impl = dynamic_cast<DuiLib::WindowImplBase*>(wnd)) return impl->GetPaintManager();
  if (auto* menu = dynamic_cast<DuiLib::CMenuWnd*>(wnd)) return menu->GetPaintManager();
  return nullptr;
}

std::unique_ptr<host::display::Canvas> snapshot(HWND h, double scale) {
  std::unique_ptr<host::display::Canvas> out;
  host::call_on_window_thread(h, [&] {
    if (DuiLib::CPaintManagerUI* pm = paint_manager(h)) out = snapshot(*pm, SIZE{0, 0}, scale);
  });
  return out;
}

}  // namespace host::duilib
