// The pop-up message and the certificate viewer on a real X server of a
// known size: where the pop-up lands, and the viewer drawn and switched
// between its pages with the mouse, read back through the automation.
#include <gtest/gtest.h>
#include <host/display.h>
#include <host/extras.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "KovaLogging.h"
#include "PopUpWnd.h"
#include "cryptuiapi.h"
#include "desktop_fixture.h"
#include "host/ui.h"
#include "kova_test/openssl.h"
#include "kova_test/support.h"

KOVA_LOGGING_SHARED

namespace kova_test::desktop {
namespace {

constexpr SIZE kScreen{1024, 768};

class Shell : public DesktopTest {
 protected:
  void SetUp() override {
    // The server starts with the first case of the process, at this size.
    setenv("KOVA_TEST_SCREEN", "1024x768", 1);
    DesktopTest::SetUp();
    host::ui::set_responder(nullptr);
  }
};

TEST_F(Shell, ThePopUpMessageLandsAtTheWorkAreasBottomRight) {
  ASSERT_EQ(screen().cx, kScreen.cx);
  host::set_program_path(kova_test::stage_dir() + "/Kestrovane.exe");
  RECT area{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0));
  EXPECT_EQ(area.right - area.left, kScreen.cx);  // no panels on this server
  EXPECT_EQ(area.bottom - area.top, kScreen.cy);

  std::atomic<HWND> shown{nullptr};
  std::thread toast_thread([&] {
    // As the message manager's pop-up thread makes it.
    CPopUpWnd toast;
    if (!toast.Create(nullptr, L"", 0x96C80000, 0x108)) return;
    PopMsgInfo msg;
    msg.msgId = "7";
    msg.msgTitle = host::to_bytes(L"通知", CP_ACP);  // the message store's texts are ANSI
    msg.msgContent = host::to_bytes(L"证书将于30天后到期", CP_ACP);
    toast.SetPopMsg(msg);
    SetWindowTextW(toast.GetHWND(), L"柯斯翎消息");  // for the X tools to find it
    shown = toast.GetHWND();
    toast.ShowModal();
  });
  XWindow x;
  const bool found = find_window("柯斯翎消息", &x);
  if (found) {
    // The window's inside: the toast has no frame of its own here (no window manager).
    kova_test::wait_until([&] { return window_info(x.id, &x) && x.x == kScreen.cx - 300 && x.y == kScreen.cy - 200; });
    EXPECT_EQ(x.width, 300);
    EXPECT_EQ(x.height, 200);
    EXPECT_EQ(x.x, kScreen.cx - 300);
    EXPECT_EQ(x.y, kScreen.cy - 200);
    RECT r{};
    GetWindowRect(shown.load(), &r);
    EXPECT_EQ(r.left, kScreen.cx - 300);
    EXPECT_EQ(r.top, kScreen.cy - 200);
    EXPECT_EQ(r.right, kScreen.cx);
    EXPECT_EQ(r.bottom, kScreen.cy);
    const std::string shot = kova_test::root() + "/toast.png";
    // Drawn there: the skin's blue title band along its top, its white message area below.
    EXPECT_TRUE(kova_test::wait_until([&] {
      Pixels p;
      return screenshot(shot) && read_png(shot, &p) &&
             (p.at(kScreen.cx - 150, kScreen.cy - 185) & 0xFFFFFF) == 0x2A7FD4u &&
             (p.at(kScreen.cx - 150, kScreen.cy - 100) & 0xFFFFFF) == 0xFFFFFFu;
    })) << "see "
        << shot;
  } else {
    ADD_FAILURE() << "no pop-up on the screen";
  }
  if (HWND h = shown.load()) PostMessageW(h, WM_CLOSE, 1, 0);
  toast_thread.join();
}

TEST_F(Shell, TheCertificateViewerIsDrawnAndItsPagesChangeWithTheMouse) {
  kova_test::init_machine();
  const std::string dir = kova_test::root();
  openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/k.pem", "-out", dir + "/c.pem", "-utf8",
           "-subj", "/C=CN/O=Org/CN=赵六", "-days", "30"});
  openssl({"x509", "-in", dir + "/c.pem", "-outform", "DER", "-out", dir + "/c.der"});
  const std::string der = kova_test::read_file(dir + "/c.der");
  PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                     static_cast<DWORD>(der.size()));
  ASSERT_TRUE(cert);
  std::promise<BOOL> done;
  std::thread viewer_thread([&] {
    done.set_value(CryptUIDlgViewContext(CERT_STORE_CERTIFICATE_CONTEXT, cert, nullptr, nullptr, 0, nullptr));
  });
  auto s = host::ui::wait_for(host::ui::Kind::Dialog, L"证书");
  XWindow x;
  if (s && find_window("证书", &x)) {
    EXPECT_GT(x.width, 300);
    EXPECT_GT(x.height, 300);
    // Centred on the screen: the work area.
    EXPECT_NEAR(x.x + x.width / 2, kScreen.cx / 2, 2);
    EXPECT_NEAR(x.y + x.height / 2, kScreen.cy / 2, 2);
    EXPECT_NE(s->screen().find(L"\"赵六\""), std::wstring::npos) << host::utf8(s->screen());
    const std::string shot = kova_test::root() + "/viewer.png";
    kova_test::wait_until([&] {
      return screenshot(shot) &&
             crop_png(shot, RECT{x.x, x.y, x.x + x.width, x.y + x.height}, kova_test::root() + "/viewer-general.png");
    });
    // The page button "详细信息", pressed with the mouse.
    RECT b{};
    GetWindowRect(GetDlgItem(s->hwnd(), 1002), &b);
    POINT in{b.left + 10, (b.top + b.bottom) / 2};
    // The host keeps a child's rectangle in its parent's client coordinates;
    // in screen coordinates it lies inside the dialog's own rectangle.
    RECT top{};
    GetWindowRect(s->hwnd(), &top);
    if (in.x >= top.left && in.x < top.right && in.y >= top.top && in.y < top.bottom) ScreenToClient(s->hwnd(), &in);
    ASSERT_TRUE(click(x.x + in.x, x.y + in.y));
    EXPECT_TRUE(kova_test::wait_until([&] {
      return s->screen().find(L"使用者 | 赵六, Org, CN") != std::wstring::npos;
    })) << host::utf8(s->screen());
    // On the screen: the list's white field (left of its texts) inside the dialog's grey face.
    const std::string details = kova_test::root() + "/viewer-details.png";
    EXPECT_TRUE(kova_test::wait_until([&] {
      Pixels p;
      return screenshot(shot) && crop_png(shot, RECT{x.x, x.y, x.x + x.width, x.y + x.height}, details) &&
             read_png(details, &p) && (p.at(14, p.height / 3) & 0xFFFFFF) == 0xFFFFFFu &&
             (p.at(4, p.height - 4) & 0xFFFFFF) == 0xF0F0F0u;
    })) << "see "
        << details;
    // Esc ends it.
    ASSERT_TRUE(move_pointer(x.x + x.width / 2, x.y + 10));
    ASSERT_TRUE(key("Escape"));
  } else {
    ADD_FAILURE() << "no viewer on the screen";
    if (s) s->close();
  }
  auto result = done.get_future();
  EXPECT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  if (s && s->is_open()) s->close();
  viewer_thread.join();
  EXPECT_TRUE(result.get());
  CertFreeCertificateContext(cert);
}

}  // namespace
}  // namespace kova_test::desktop
