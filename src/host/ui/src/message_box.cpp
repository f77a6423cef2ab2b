// MessageBoxW: a modal box on the calling thread (worker threads included),
// answered through the automation.
#include "host/extras.h"
#include <mutex>

#include "host/codepage.h"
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

LRESULT CALLBACK box_proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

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
  bool click(const std::wstring& target) override {
    for (auto& b : buttons_)
      if (target == b.caption || target == b.alias || target == std::to_wstring(b.id)) return finish(b.id);
    return false;
  }
  bool type(const std::wstring&, const std::wstring&) override { return false; }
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
  // Like any modal window, the box takes the input of its owner while it is up.
  HWND disabled = owner && IsWindow(owner) && IsWindowEnabled(owner) ? owner : nullptr;
  if (disabled) EnableWindow(disabled, FALSE);
  auto box = std::make_shared<BoxSurface>(h, title, text ? text : L"", type);
  host::ui::opened(box);
  bool ended = host::run_loop_until([&] { return !box->is_open(); });
  int result = ended ? box->result() : 0;
  host::ui::closed(box.get(), result);
  if (disabled) EnableWindow(disabled, TRUE);
  DestroyWindow(h);
  return result;
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  std::wstring t = text ? host::to_wide(text) : L"";
  std::wstring c = caption ? host::to_wide(caption) : L"";
  return MessageBoxW(owner, t.c_str(), caption ? c.c_str() : nullptr, type);
}
