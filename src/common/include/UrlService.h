// The service URL lists (conf\urlService.xml and the scrambled
// conf\data\urlConfig.dax) and the user-interface texts of
// Languages\zh-cn\strings.xml. Texts come out in the ANSI code page.
#pragma once

#include <map>
#include <string>

struct UrlServiceInfo {
  std::string type, url, exdata, retdata, desc;
};

struct UiStrings {
  std::string cert_btn_check, cert_btn_recheck, cert_type_sign, cert_type_crypt, cert_pwd_change, cert_info_detail,
      cert_check_timer, cert_check_resulut_text, ctrl_btn_check, ctrl_prompt_check_init, ctrl_prompt_checking,
      ctrl_prompt_check_result, ctrl_prompt_check_fail, ctrl_prompt_set_failed, ctrl_prompt_set_success,
      ctrl_prompt_update_failed, ctrl_prompt_update_success, update_found_new_version, update_current_version,
      about_inner_version, about_outer_version;
};

// 0 when the file was parsed, -1 when it cannot be loaded or has no root element.
int LoadUrlService(const std::string& path, std::map<std::string, UrlServiceInfo>& services);
int LoadUrlServiceScrambled(const std::string& path, std::map<std::string, UrlServiceInfo>& services);
int LoadUiStrings(const std::string& path, UiStrings& strings);
