// ATL dialogs on the MFC layer's modal dialogs.
#include "host/extras.h"
#include <atomic>

#include "afxwin.h"
#include "atlwin.h"

namespace host::atl {
namespace {

class AtlDialog : public CDialog {
 public:
  AtlDialog(UINT idd, HWND owner, DialogMap* map, HWND* hwnd)
      : CDialog(idd, owner ? CWnd::FromHandle(owner) : nullptr), map_(map), hwnd_(hwnd) {}

  LRESULT WindowProc(UINT message, WPARAM w, LPARAM l) override {
    *hwnd_ = m_hWnd;
    LRESULT result = 0;
    if (map_->ProcessWindowMessage(m_hWnd, message, w, l, result, 0)) return result;
    if (message == WM_INITDIALOG) return TRUE;
    return CDialog::WindowProc(message, w, l);
  }

 protected:
  // Only the class's own handlers end an ATL dialog.
  void OnOK() override {}
  void OnCancel() override {}

 private:
  DialogMap* map_;
  HWND* hwnd_;
};

}  // namespace

INT_PTR run_modal(UINT idd, HWND owner, DialogMap* map, HWND* hwnd) {
  if (!map || !hwnd || map->running_) return -1;
  AtlDialog dlg(idd, owner, map, hwnd);
  map->running_ = &dlg;
  INT_PTR r = dlg.DoModal();
  map->running_ = nullptr;
  *hwnd = nullptr;
  return r;
}

BOOL end_dialog(DialogMap* map, int result) {
  if (!map || !map->running_) return FALSE;
  map->running_->EndDialog(result);
  return TRUE;
}

}  // namespace host::atl
