// The DuiLib base of the suite's pages and page-like dialogs.
#pragma once

#include <string>

#include "UIlib.h"

class CBaseTabPage : public DuiLib::WindowImplBase {
 public:
  CBaseTabPage();
  ~CBaseTabPage() override;

  // Puts a new blue, centred button at the end of `layout` (which owns it
  // from then on) and returns it for further attributes.
  static DuiLib::CButtonUI* AddButton(DuiLib::CHorizontalLayoutUI* layout, const std::wstring& name,
                                      const std::wstring& text);

  // Gives `row` its fixed height and the list as its owner and inserts it at
  // `index`; the index, or -1 when the list refused it (the row is deleted).
  static int AddListRow(DuiLib::CListUI* list, int index, int height, DuiLib::CListContainerElementUI* row);
};
