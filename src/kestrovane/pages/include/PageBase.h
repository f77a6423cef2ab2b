// What every page of the main window shares: the window that holds it (seen
// through IPageHost) and that window's paint manager (the pages find their controls in "MainWindow.xml").
#pragma once

#include <atlstr.h>

#include <vector>

#include "BaseTabPage.h"
#include "tagCertInfo.h"

class IPageHost;
class ICSealKeeper;
class ITokenSetup;
namespace Kova {
struct ICControlManager;
struct ICollectManager;
}  // namespace Kova

class CKovaPage : public CBaseTabPage {
 public:
  void SetHost(IPageHost* host) { m_pHost = host; }
  virtual void SetPaintManager(DuiLib::CPaintManagerUI* pm) { m_pPaintManager = pm; }
  // Called by the main window's teardown before the module objects are
  // deleted: a page that runs workers over a module stops and joins them here.
  virtual void StopWorkers() {}

 protected:
  // A page lives inside the main window's skin: it has no window or skin of its own.
  DuiLib::CDuiString GetSkinFolder() override { return L"skin\\kova\\"; }
  DuiLib::CDuiString GetSkinFile() override { return L"MainWindow.xml"; }
  DuiLib::CControlUI* FindControl(const wchar_t* name) const {
    return m_pPaintManager ? m_pPaintManager->FindControl(name) : nullptr;
  }

  IPageHost* m_pHost = nullptr;
  DuiLib::CPaintManagerUI* m_pPaintManager = nullptr;
};
