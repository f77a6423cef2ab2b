// Where a dialog's controls go: the resource's dialog units, or a form.
#include "host/extras.h"
#include <algorithm>
#include <cwctype>

#include "host/dialog_view.h"
#include "mfc_internal.h"

namespace host::mfc::detail {
namespace {

enum class Kind { Label, Field, Push, Check, Group, List, Progress };

Kind kind_of(const DialogItem& it) {
  std::wstring c;
  for (wchar_t ch : it.cls) c += static_cast<wchar_t>(std::towlower(ch));
  if (c == L"static") return Kind::Label;
  if (c == L"syslistview32") return Kind::List;
  if (c == L"msctls_progress32") return Kind::Progress;
  if (c == L"button") {
    DWORD t = it.style & BS_TYPEMASK;
    if (t == BS_PUSHBUTTON || t == BS_DEFPUSHBUTTON) return Kind::Push;
    if (t == BS_GROUPBOX) return Kind::Group;
    return Kind::Check;
  }
  return Kind::Field;  // edits, combo boxes and what else takes a line of input
}

// Windows' spacing at 96 dpi: 7 dialog units of margin, 4 between controls.
constexpr int kMargin = 11;
constexpr int kGap = 7;
constexpr int kLabelGap = 8;
constexpr int kButtonHeight = 23;
constexpr int kMinButton = 75;
constexpr int kMinWidth = 260;
constexpr int kMaxWidth = 460;

}  // namespace

DialogLayout layout_dialog(const DialogTemplate& t) {
  DialogLayout out;
  out.font = host::ui::dialog_font(t.font_size);
  out.items.assign(t.items.size(), RECT{0, 0, 0, 0});
  if (t.cx > 0 || t.cy > 0) {
    SIZE u = host::ui::base_units(out.font);
    RECT c = host::ui::dlu_to_pixels(0, 0, t.cx, t.cy, u);
    out.client = SIZE{c.right, c.bottom};
    for (size_t i = 0; i < t.items.size(); ++i) {
      const DialogItem& it = t.items[i];
      out.items[i] = host::ui::dlu_to_pixels(it.x, it.y, it.cx, it.cy, u);
    }
    return out;
  }
  if (t.items.empty()) return out;  // a window that shows nothing has no size

  display::Canvas* m = host::ui::measure();
  const display::Font& f = out.font;
  auto text_w = [&](const std::wstring& s) {
    return m ? static_cast<int>(m->text_size(host::ui::shown_caption(s), f).cx) : static_cast<int>(s.size()) * 8;
  };
  const int line = m ? static_cast<int>(m->text_size(L"Ag", f).cy) : 15;
  const int field_h = std::max(kButtonHeight, line + 9);

  // Rows in the template's order; the push buttons go to the bottom row.
  struct Row {
    Kind kind;
    size_t item;
    size_t label;  // a field's label, or npos
  };
  const size_t none = static_cast<size_t>(-1);
  std::vector<Row> rows;
  std::vector<size_t> buttons;
  for (size_t i = 0; i < t.items.size(); ++i) {
    Kind k = kind_of(t.items[i]);
    if (k == Kind::Push) {
      buttons.push_back(i);
    } else if (k == Kind::Label && i + 1 < t.items.size() && kind_of(t.items[i + 1]) == Kind::Field) {
      rows.push_back(Row{Kind::Field, i + 1, i});
      ++i;
    } else {
      rows.push_back(Row{k, i, none});
    }
  }
  int label_w = 0;
  for (auto& r : rows)
    if (r.label != none) label_w = std::max(label_w, text_w(t.items[r.label].text));
  std::vector<int> button_w;
  int buttons_total = 0;
  for (size_t b : buttons) {
    button_w.push_back(std::max(kMinButton, text_w(t.items[b].text) + 24));
    buttons_total += button_w.back() + (button_w.size() > 1 ? kGap : 0);
  }
  int width = std::max(kMinWidth, buttons_total);
  for (auto& r : rows) {
    const std::wstring& text = t.items[r.item].text;
    switch (r.kind) {
      case Kind::Field: width = std::max(width, (r.label != none ? label_w + kLabelGap : 0) + 200); break;
      case Kind::Label: width = std::max(width, std::min(kMaxWidth, text_w(text) + 2)); break;
      case Kind::Check: width = std::max(width, std::min(kMaxWidth, text_w(text) + 20)); break;
      case Kind::List: width = std::max(width, 420); break;
      default: break;
    }
  }
  width = std::min(width, std::max(kMaxWidth, buttons_total));

  int y = kMargin;
  for (auto& r : rows) {
    const DialogItem& it = t.items[r.item];
    RECT& at = out.items[r.item];
    switch (r.kind) {
      case Kind::Field: {
        int x = kMargin + (r.label != none ? label_w + kLabelGap : 0);
        at = RECT{x, y, kMargin + width, y + field_h};
        if (r.label != none) {
          int ly = y + (field_h - line) / 2;
          out.items[r.label] = RECT{kMargin, ly, kMargin + label_w + 2, ly + line};
        }
        y += field_h + kGap;
        break;
      }
      case Kind::Label:
      case Kind::Group: {
        if (it.text.empty()) {
          at = RECT{kMargin, y, kMargin + width, y};
          break;
        }
        int h = line;
        if (m) {
          RECT need = m->text(RECT{0, 0, width, 10000}, host::ui::shown_caption(it.text), f, 0,
                              DT_WORDBREAK | DT_NOPREFIX | DT_CALCRECT);
          h = std::max<int>(line, need.bottom - need.top);
        }
        at = RECT{kMargin, y, kMargin + width, y + h};
        y += h + kGap;
        break;
      }
      case Kind::Check: {
        int h = std::max(17, line + 4);
        at = RECT{kMargin, y, kMargin + width, y + h};
        y += h + 3;
        break;
      }
      case Kind::List:
        at = RECT{kMargin, y, kMargin + width, y + 200};
        y += 200 + kGap;
        break;
      case Kind::Progress:
        at = RECT{kMargin, y, kMargin + width, y + 18};
        y += 18 + kGap;
        break;
      case Kind::Push: break;
    }
  }
  if (!buttons.empty()) {
    y += 4;
    int x = kMargin + width - buttons_total;
    for (size_t i = 0; i < buttons.size(); ++i) {
      out.items[buttons[i]] = RECT{x, y, x + button_w[i], y + kButtonHeight};
      x += button_w[i] + kGap;
    }
    y += kButtonHeight + kGap;
  }
  out.client = SIZE{width + 2 * kMargin, y - kGap + kMargin};
  return out;
}

}  // namespace host::mfc::detail
