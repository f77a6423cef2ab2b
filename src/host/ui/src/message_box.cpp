// MessageBoxW: a modal box on the calling thread (worker threads included),
// answered through the automation, and drawn on the desktop when there is
// one: the message with its icon over a band with the buttons, as Windows
// lays a box out.
#include "host/extras.h"
#include <algorithm>
#include <mutex>

#include "host/codepage.h"
#include "host/dialog_view.h"
#include "host/ui.h"

namespace {

struct Button {
  int id;
  std::wstring caption;
  std::wstring alias;  // the English name scripts may use
};

std::vector<Button> buttons_for(UINT type) {
  switch (type & 0xF) {
    case MB_OKCANCEL: return {{IDOK, L"确定", L"OK"}, {IDCANCEL, L"取消", L"Cancel"}};
    case MB_ABORTRETRYIGNORE:
      return {{IDABORT, L"中止", L"Abort"}, {IDRETRY, L"重试", L"Retry"}, {IDIGNORE, L"忽略", L"Ignore"}};
    case MB_YESNOCANCEL: return {{IDYES, L"是", L"Yes"}, {IDNO, L"否", L"No"}, {IDCANCEL, L"取消", L"Cancel"}};
    case MB_YESNO: return {{IDYES, L"是", L"Yes"}, {IDNO, L"否", L"No"}};
    case MB_RETRYCANCEL: return {{IDRETRY, L"重试", L"Retry"}, {IDCANCEL, L"取消", L"Cancel"}};
    default: return {{IDOK, L"确定", L"OK"}};
  }
}

class BoxSurface;
bool close_box(BoxSurface* box);
void press_box(BoxSurface* box, int id);

// WM_CLOSE ends a box as its close box does (Cancel, or its only button), never by destroying it.
// A button pressed on the desktop answers with its id; the rest is the box's view.
LRESULT CALLBACK box_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_CLOSE) {
    if (auto* box = reinterpret_cast<BoxSurface*>(GetWindowLongPtrW(h, GWLP_USERDATA))) close_box(box);
    return 0;
  }
  if (m == WM_COMMAND && HIWORD(w) == BN_CLICKED) {
    if (auto* box = reinterpret_cast<BoxSurface*>(GetWindowLongPtrW(h, GWLP_USERDATA))) press_box(box, LOWORD(w));
    return 0;
  }
  if (host::ui::view_message(h, m, w, l)) return 0;
  return DefWindowProcW(h, m, w, l);
}

class BoxSurface : public host::ui::Surface {
 public:
  BoxSurface(HWND h, std::wstring title, std::wstring text, UINT type)
      : h_(h), title_(std::move(title)), text_(std::move(text)), buttons_(buttons_for(type)) {}
  host::ui::Kind kind() const override { return host::ui::Kind::Box; }
  HWND hwnd() const override { return h_; }
  std::wstring class_name() const override { return L"#32770"; }
  std::wstring title() const override { return title_; }
  std::vector<std::wstring> texts() const override {
    std::vector<std::wstring> t{text_};
    for (auto& b : buttons_) t.push_back(b.caption);
    return t;
  }
  std::wstring dump() const override {
    std::wstring d = host::ui::dump_line(0, L"box", L"", title_) + host::ui::dump_line(1, L"text", L"", text_);
    for (auto& b : buttons_) d += host::ui::dump_line(1, L"button", std::to_wstring(b.id), b.caption);
    return d;
  }
  // A box is shown as long as it is up; the person reads its text and buttons.
  bool visible() const override { return is_open(); }
  std::wstring screen() const override {
    std::wstring d = host::ui::dump_line(1, L"text", L"", text_);
    for (auto& b : buttons_) d += host::ui::dump_line(1, L"button", std::to_wstring(b.id), b.caption);
    return d;
  }
  std::wstring refusal(const std::wstring&, const std::wstring& target) const override {
    if (!is_open()) return L"the box has closed";
    std::wstring names;
    for (auto& b : buttons_) names += (names.empty() ? L"" : L", ") + b.caption;
    return L"the box has no button \"" + target + L"\" (it has " + names + L")";
  }
  bool click(const std::wstring& target) override {
    for (auto& b : buttons_)
      if (target == b.caption || target == b.alias || target == std::to_wstring(b.id)) return finish(b.id);
    return false;
  }
  bool type(const std::wstring&, const std::wstring&) override { return false; }
  // A button of the box pressed on the desktop (or Esc, as IDCANCEL): the
  // box answers with it; Esc on a box without Cancel is its close box.
  void press(int id) {
    for (auto& b : buttons_)
      if (b.id == id) {
        finish(id);
        return;
      }
    if (id == IDCANCEL) close();
  }
  const std::vector<Button>& buttons() const { return buttons_; }
  const std::wstring& message() const { return text_; }
  bool close() override {
    // The close box answers like Cancel; a box with one button answers with it.
    if (buttons_.size() == 1) return finish(buttons_[0].id);
    for (auto& b : buttons_)
      if (b.id == IDCANCEL) return finish(IDCANCEL);
    return false;
  }
  bool is_open() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return result_ == 0;
  }
  int result() const {
    std::lock_guard<std::mutex> lk(mu_);
    return result_;
  }

 private:
  bool finish(int id) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (result_) return false;
      result_ = id;
    }
    PostMessageW(h_, WM_NULL, 0, 0);  // wakes the box's loop
    return true;
  }
  HWND h_;
  std::wstring title_, text_;
  std::vector<Button> buttons_;
  mutable std::mutex mu_;
  int result_ = 0;
};

bool close_box(BoxSurface* box) { return box->close(); }
void press_box(BoxSurface* box, int id) { box->press(id); }

void ensure_control_class(const wchar_t* name) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = host::ui::control_proc(name);
  wc.lpszClassName = name;
  RegisterClassW(&wc);  // already there is as good
}

// The default button: the first, or the one MB_DEFBUTTON2/3 names.
size_t default_index(UINT type, size_t count) {
  size_t i = (type & 0xF00) == MB_DEFBUTTON2 ? 1 : (type & 0xF00) == 0x200 ? 2 : 0;
  return i < count ? i : 0;
}

// Lays the box out (Windows' proportions at 96 dpi) with its controls as
// child windows: the message, then the buttons right-aligned in the band.
std::shared_ptr<host::ui::DialogView> build_box(HWND h, HWND owner, const BoxSurface& box, UINT type) {
  host::ui::ViewOptions o;
  o.font = host::ui::dialog_font(9);
  host::display::Canvas* m = host::ui::measure();
  const int pad = 24, icon = (type & 0xF0) ? 32 : 0, gap = 12, margin = 11, bh = 23;
  RECT text{0, 0, 0, 0};
  if (m) text = m->text(RECT{0, 0, 420, 4000}, box.message(), o.font, 0, DT_WORDBREAK | DT_NOPREFIX | DT_CALCRECT);
  int tw = text.right - text.left + 2, th = std::max<int>(text.bottom - text.top, m ? m->text_size(L"Ag", o.font).cy : 16);
  std::vector<int> widths;
  int buttons_w = 0;
  for (auto& b : box.buttons()) {
    int w = std::max(75, (m ? static_cast<int>(m->text_size(b.caption, o.font).cx) : 30) + 24);
    widths.push_back(w);
    buttons_w += w + (widths.size() > 1 ? 8 : 0);
  }
  int text_left = pad + (icon ? icon + gap : 0);
  int content_h = std::max(icon, th) + pad + 20;
  int cw = std::max({text_left + tw + pad, buttons_w + 2 * margin, 200});
  int ch = content_h + bh + 2 * margin;
  RECT at = host::ui::centred_rect(owner, SIZE{cw, ch});
  SetWindowPos(h, nullptr, at.left, at.top, cw, ch, SWP_NOZORDER | SWP_NOACTIVATE);
  o.footer_top = content_h;
  if (icon) o.icon_rect = RECT{pad, pad, pad + icon, pad + icon};
  o.icon = type & 0xF0;
  int ty = pad + (icon && th < icon ? (icon - th) / 2 : 0);
  ensure_control_class(L"Static");
  ensure_control_class(L"Button");
  CreateWindowExW(0, L"Static", box.message().c_str(), WS_CHILD | WS_VISIBLE | SS_NOPREFIX, text_left, ty, tw, th, h,
                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(0xFFFF)), nullptr, nullptr);
  size_t def = default_index(type, box.buttons().size());
  int x = cw - margin - buttons_w;
  for (size_t i = 0; i < box.buttons().size(); ++i) {
    const Button& b = box.buttons()[i];
    DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    CreateWindowExW(0, L"Button", b.caption.c_str(), style, x, content_h + margin, widths[i], bh, h,
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(b.id)), nullptr, nullptr);
    x += widths[i] + 8;
  }
  auto v = std::make_shared<host::ui::DialogView>(h, o);
  HWND first = GetDlgItem(h, box.buttons()[def].id);
  v->set_focus(first);
  return v;
}

}  // namespace

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = box_proc;
    wc.lpszClassName = L"#32770";
    RegisterClassW(&wc);
  });
  std::wstring title = caption ? caption : L"错误";
  HWND h = CreateWindowExW(0, L"#32770", title.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 0, 0,
                           owner && IsWindow(owner) ? owner : nullptr, nullptr, nullptr, nullptr);
  if (!h) return 0;
  host::display::window_alert(h);
  // Dialogs share the class "#32770": the box keeps its own procedure whoever registered the class first.
  SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(box_proc));
  // Like any modal window, the box takes the input of its owner while it is up.
  HWND disabled = owner && IsWindow(owner) && IsWindowEnabled(owner) ? owner : nullptr;
  if (disabled) EnableWindow(disabled, FALSE);
  auto box = std::make_shared<BoxSurface>(h, title, text ? text : L"", type);
  SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(box.get()));
  // Laid out and drawn when shown on a desktop, or when a test asks to see it.
  HWND box_owner = owner && IsWindow(owner) ? owner : nullptr;
  std::weak_ptr<BoxSurface> weak = box;
  host::ui::set_view_builder(h, [h, box_owner, weak, type]() -> std::shared_ptr<host::ui::DialogView> {
    auto b = weak.lock();
    return b ? build_box(h, box_owner, *b, type) : nullptr;
  });
  if (host::display::active() && host::ui::view_of(h, true)) {
    ShowWindow(h, SW_SHOW);
    SetForegroundWindow(h);
    InvalidateRect(h, nullptr, FALSE);
  }
  host::ui::opened(box);
  bool ended = host::run_loop_until([&] { return !box->is_open(); });
  int result = ended ? box->result() : 0;
  SetWindowLongPtrW(h, GWLP_USERDATA, 0);
  host::ui::closed(box.get(), result);
  if (disabled) EnableWindow(disabled, TRUE);
  host::ui::drop_view(h);
  DestroyWindow(h);
  return result;
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  std::wstring t = text ? host::to_wide(text) : L"";
  std::wstring c = caption ? host::to_wide(caption) : L"";
  return MessageBoxW(owner, t.c_str(), caption ? c.c_str() : nullptr, type);
}
