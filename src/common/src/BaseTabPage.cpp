#include "BaseTabPage.h"

CBaseTabPage::CBaseTabPage() = default;

CBaseTabPage::~CBaseTabPage() = default;

DuiLib::CButtonUI* CBaseTabPage::AddButton(DuiLib::CHorizontalLayoutUI* layout, const std::wstring& name,
                                           const std::wstring& text) {
  auto* button = new DuiLib::CButtonUI;
  layout->Add(button);  // as in every page: the result is not examined
  button->SetName(name.c_str());
  button->SetText(text.c_str());
  button->SetAttribute(L"textcolor", L"0xFF0000FF");
  button->SetAttribute(L"align", L"center");
  return button;
}

int CBaseTabPage::AddListRow(DuiLib::CListUI* list, int index, int height, DuiLib::CListContainerElementUI* row) {
  if (!row) return -1;
  if (!list) {
    delete row;
    return -1;
  }
  row->SetFixedHeight(height);
  row->SetOwner(list);
  if (!list->AddAt(row, index)) {
    delete row;
    return -1;
  }
  return index;
}
