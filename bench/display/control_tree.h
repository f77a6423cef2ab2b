// The control tree both bench windows draw: a caption bar, a tab row, and a
// grid of buttons and labels with Chinese text, about as many controls as
// the main window has (150), with a marker in the bottom right corner that
// the bench looks for on the screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace display_bench {

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr std::uint32_t kMarker = 0xFFFF00FF;  // magenta
constexpr int kMarkerSize = 10;

struct Control {
  int left, top, right, bottom;
  std::uint32_t background, border, text_colour;
  std::wstring text;
  int font_size;
};

inline std::vector<Control> control_tree(unsigned variant = 0) {
  std::vector<Control> tree;
  tree.push_back({0, 0, kWidth, 36, 0xFF2B5FA8, 0xFF2B5FA8, 0xFFFFFFFF, L"柯斯翎 证书助手", 16});
  const wchar_t* tabs[] = {L"首页", L"我的证书", L"证书申请", L"驱动下载", L"检测修复", L"帮助"};
  for (int i = 0; i < 6; ++i)
    tree.push_back({10 + i * 110, 44, 110 + i * 110, 74, 0xFFE8EEF6, 0xFFB0C4DE, 0xFF20344C, tabs[i], 14});
  const wchar_t* words[] = {L"证书详情", L"修改PIN码", L"导出证书", L"在线更新", L"查看日志", L"重新检测"};
  for (int row = 0; row < 12; ++row)
    for (int col = 0; col < 12; ++col) {
      int x = 10 + col * 65, y = 84 + row * 42;
      bool button = (row + col + variant) % 3 == 0;
      tree.push_back({x, y, x + 60, y + 36, button ? 0xFF3C8DDE : 0xFFFFFFFF, button ? 0xFF2B6CB0 : 0xFFD0D7E0,
                      button ? 0xFFFFFFFF : 0xFF333333, words[(row * 12 + col + variant) % 6], 12});
    }
  tree.push_back({kWidth - kMarkerSize, kHeight - kMarkerSize, kWidth, kHeight, kMarker, kMarker, kMarker, L"", 12});
  return tree;
}

}  // namespace display_bench
