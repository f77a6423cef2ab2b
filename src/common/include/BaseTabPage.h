// The DuiLib base of the suite's pages and page-like dialogs.
#pragma once

#include <string>

#include "UIlib.h"

class CMainWnd;

class CBaseTabPage : public DuiLib::WindowImplBase {
 public:
  CBaseTabPage();
  ~CBaseTabPage() override;

  // Puts a new blue, centred button at the end of `layout` (which owns it
  // from then on) and returns it for further attributes.
  static DuiLib::CButtonUI* AddButton(DuiLib::CHorizontalLayoutUI* layout, const std::wstring& name,
                                      const std::wstring& text);

  // The main window the page works for and the paint manager its controls
  // live in (the main window's, or the page's own when it is a dialog).
  void SetMainWnd(CMainWnd* wnd, DuiLib::CPaintManagerUI* manager = nullptr) {
    m_pBaseMainWnd = wnd;
    if (manager) m_pBasePaintManager = manager;
  }
  CMainWnd* GetBaseMainWnd() const { return m_pBaseMainWnd; }
  DuiLib::CPaintManagerUI* GetBasePaintManager() const { return m_pBasePaintManager; }

  // Gives `row` its fixed height and the list as its owner and inserts it at
  // `index`; the index, or -1 when the list refused it (the row is deleted).
  static int AddListRow(DuiLib::CListUI* list, int index, int height, DuiLib::CListContainerElementUI* row);

 protected:
  CMainWnd* m_pBaseMainWnd = nullptr;
  DuiLib::CPaintManagerUI* m_pBasePaintManager = nullptr;
};
