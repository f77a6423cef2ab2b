#include "RenewCodeText.h"

#include <windows.h>

#include "IRenewAgent.h"
#include "ProgramFolder.h"

namespace kova {
namespace {

struct Row {
  int code;
  bool online;               // of the extension's text
  const wchar_t* extension;  // null: the extension has no text of its own
  const wchar_t* update;     // null: the update has no text of its own
};

// The extension's texts of AUTODELAY_E_NOT_FREE and AUTODELAY_E_NOT_IN_WLIST
// name the authority's site and telephone, read at the time they are shown.
const Row kRows[] = {
    {AUTODELAY_STEP_INIT, false, LR"(正在初始化，请稍后...)", LR"(正在准备更新证书，请稍后...)"},
    {AUTODELAY_STEP_BUILD, false, LR"(正在封装请求信息，请稍后...)", LR"(正在封装请求信息，请稍后...)"},
    {AUTODELAY_STEP_SERIAL, false,
     LR"(正在读取证书信息，请稍后......如果长时间没反应，请重启“柯斯翎”，然后重新插key尝试！)",
     LR"(正在读取证书信息，请稍后......如果长时间没反应，请重启“柯斯翎”，然后重新插key尝试.)"},
    {AUTODELAY_STEP_START, false, LR"(正在从key中读取证书信息，请稍候...)", LR"(正在从key中读取证书信息，请稍候...)"},
    {AUTODELAY_STEP_P7, false,
     LR"(正在计算PKCS7签名，请稍后......如果长时间没反应，请重启“柯斯翎”，然后重新插key尝试！)",
     LR"(正在计算PKCS7签名，请稍后......如果长时间没反应，请重启“柯斯翎”，然后重新插key尝试！)"},
    {AUTODELAY_STEP_POST, false, LR"(正在向服务器发送延期请求，请稍后...)",
     LR"(正在向服务器发送更新请求，大约需要几分钟的时间，请耐心等候...)"},
    {AUTODELAY_STEP_REPLY, false, LR"(解析从服务器返回的延期内容，请稍后...)",
     LR"(解析从服务器返回的更新内容，大约需要几分钟的时间，请稍后...)"},
    {AUTODELAY_STEP_WRITE, false, LR"(解析证书成功，正在向key中写入证书...)",
     LR"(更新证书成功，正在向key中写入证书...)"},
    {AUTODELAY_OK, false, LR"(自动延期成功!)", LR"(证书更新成功!)"},
    {AUTODELAY_E_EXCEPTION, false, LR"(延期失败，请重试或请执行"在线延期"功能。)",
     LR"(更新失败! 原因：更新失败，请重试！)"},
    {AUTODELAY_E_NO_URL, true, LR"(延期失败! 原因：服务器地址为空！ 请重试或到延期网站手动延期。)",
     LR"(更新失败! 原因：服务器地址为空！)"},
    {AUTODELAY_E_BUILD, false, LR"(延期失败! 原因：封装请求信息失败！ 请更换USB口再试或到延期网站手动延期。)",
     LR"(更新失败! 原因：封装请求信息失败！ 请重新插入CA证书，再次执行"证书更新"功能！)"},
    {AUTODELAY_E_NO_CONTROL, true, LR"(延期失败! 原因：证书操作类初始化失败! 请重新插入key或执行"在线延期"功能)",
     LR"(更新失败! 原因：证书操作类初始化失败! 请重新插入CA证书，再次执行"证书更新"功能！)"},
    {AUTODELAY_E_LOGIN, true, LR"(延期失败! 原因：初始化失败，请重新插入key或执行"在线延期"功能)",
     LR"(更新失败! 原因：初始化失败，请重新插入CA证书，再次执行"证书更新"功能！)"},
    {AUTODELAY_E_PIN, true, LR"(延期失败! 原因：证书登录失败！ 请重新插入key或执行"在线延期"功能重新延期。)",
     LR"(更新失败! 原因：证书登录失败！ 请重新插入CA证书，再次执行"证书更新"功能！)"},
    {AUTODELAY_E_SIGN, true, LR"(延期失败! 原因:证书签名失败！ 请更换USB口重试或执行"在线延期"功能。)",
     LR"(更新失败! 原因: 证书签名失败！ 请重新插入CA证书，再次执行"证书更新"功能！)"},
    {AUTODELAY_E_P10, true, LR"(延期失败！ 原因：获取P10码失败! 请更换USB口或执行"在线延期"功能。)",
     LR"(更新失败！ 原因：获取P10码失败! 请重新插入CA证书，再次执行"证书更新"功能！)"},
    {AUTODELAY_E_NO_OLD_CERT, false, LR"(延期失败！ 原因：获取旧证书内容失败! 请更换USB口重试或执行"在线延期"功能。)",
     LR"(更新失败！ 原因：获取旧证书内容失败! 请重新插入CA证书，再次执行"证书更新"功能！)"},
    {AUTODELAY_E_TRANSFER, true, LR"(延期失败！ 原因：向服务器发送延期请求失败！ 请更换USB口或执行"在线延期"功能。 )",
     LR"(更新失败！ 原因：向服务器发送更新请求失败！请重新插入CA证书，再次执行"证书更新"功能！ )"},
    {AUTODELAY_E_RA_MINUS1, true,
     LR"(延期失败！ 原因：RA服务器连接失败,无法进行自动延期的操作! 请重试或执行"在线延期"功能。 )",
     LR"(更新失败！ 原因：RA服务器连接失败,无法进行自动更新的操作! 请重新插入CA证书，再次执行"证书更新"功能！ )"},
    {AUTODELAY_E_NOT_FREE, true, nullptr, LR"(更新失败！ 原因：您的证书不是免费证书，请到更新网站手动更新!)"},
    {AUTODELAY_E_RA_1002, true, LR"(延期失败！ 原因：自动延期操作时,参数传递为空字符! 请重试或执行"在线延期"功能。 )",
     LR"(更新失败！ 原因：自动更新操作时,参数传递为空字符! 请重新插入CA证书，再次执行"证书更新"功能！ )"},
    {AUTODELAY_E_NO_OLD_RECORD, false,
     LR"(延期失败！ 原因：延期证书找不到以前的旧证书信息！ 请重试或执行"在线延期"功能。若还是不行，请到就近的CA网点延期！ )",
     LR"(更新失败！ 原因：更新证书找不到以前的旧证书信息！ 请重新插入CA证书，再次执行"证书更新"功能！ )"},
    {AUTODELAY_E_ISSUE_FAILED, false, LR"(延期失败！ 原因：证书签发失败！ 请重试或执行"在线延期"功能。 )",
     LR"(更新失败！ 原因：证书签发失败！  请重新插入CA证书，再次执行"证书更新"功能！ )"},
    {AUTODELAY_E_NO_TRANSACTION, false,
     LR"(延期失败！ 原因：延期的证书找不到旧证书！ 请重试或执行"在线延期"功能。若仍是失败，请到就近的CA网点延期！)",
     LR"(更新失败！ 原因：更新证书找不到以前的旧证书信息！ 请重新插入CA证书，再次执行"证书更新"功能！或到就近的CA网点，办理更新。)"},
    {AUTODELAY_E_NO_SIGN_CERT, true, LR"(延期失败！ 原因：签名证书 为空！ 请重试或执行"在线延期"功能。 )",
     LR"(更新失败！ 原因：签名证书 为空！ 请重新插入CA证书，再次执行"证书更新"功能！)"},
    {AUTODELAY_E_NO_ENC_CERT, true, LR"(延期失败！ 原因：加密证书为空！ 请重试或执行"在线延期"功能。 )",
     LR"(更新失败！ 原因：加密证书为空！ 请重新插入CA证书，再次执行"证书更新"功能！ )"},
    {AUTODELAY_E_NO_PRIVATE_KEY, false, nullptr,
     LR"(更新失败！ 原因：私钥为空！ 请重新插入CA证书，再次执行"证书更新"功能！ )"},
    {AUTODELAY_E_WRITE_SIGN, true, LR"(延期失败！ 原因：写签名证书失败！ 请重试或执行"在线延期"功能。 )",
     LR"(更新失败！ 原因：写签名证书失败！ 请重新插入CA证书，再次执行"证书更新"功能！ )"},
    {AUTODELAY_E_WRITE_ENC, false, LR"(延期失败！ 原因：写加密证书失败！ 请重试或执行"在线延期"功能。 )",
     LR"(更新失败！ 原因：写加密证书失败！ 请重新插入CA证书，再次执行"证书更新"功能！)"},
    {AUTODELAY_E_IMPORT_KEY, false, nullptr,
     LR"(更新失败！ 原因：写密钥失败！请重新插入CA证书，再次执行"证书更新"功能！)"},
    {AUTODELAY_E_ZRP90019, false, LR"(-20013)", LR"(-20013)"},
    {AUTODELAY_E_NOT_IN_WLIST, false, nullptr, nullptr},
    {AUTODELAY_E_WLIST, false, LR"(延期失败! 原因：证书可以延期年数为0，请联系代理公司或者012-34567.)",
     LR"(更新失败! 原因：证书可以更新年数为0，请联系代理公司或者012-34567.)"},
    {AUTODELAY_E_NULL_CERT, false,
     LR"(延期失败！原因：服务器返回的新证书内容为null。请重试！若仍是失败，请参考“业务指南”到就近的CA网点线下办理。)",
     LR"(更新失败！原因：服务器返回的新证书内容为null。请重试！若仍是失败，请参考“业务指南”到就近的CA网点线下办理。)"},
    {AUTODELAY_E_ZRP20007, false, LR"(延期失败！ 您的证书在黑名单中，无法延期，请联系CA客服或到CA网点解决。)",
     LR"(更新失败！ 您的证书在黑名单中，无法更新，请联系CA客服或到CA网点解决。)"},
    {AUTODELAY_E_ZRP2000, false, LR"(延期失败！ 原因：一证通校验失败，请重新执行延期，若仍是失败，请联系CA客服。)",
     LR"(更新失败！ 原因：一证通校验失败，请重新执行更新，若仍是失败，请联系CA客服。)"},
    {AUTODELAY_E_TAX_EXCEPTION, false, nullptr,
     LR"(更新失败！ 原因：查询社会信用代码失败，请检查证书是否正常，稍后再试，若仍是失败请联系CA客服解决！)"},
    {AUTODELAY_E_TAX_NO_CODE, false, nullptr,
     LR"(更新失败！ 原因：没有查询到该证书对应的社会信用代码，请速到地税部门，申请办理社会信用代码，然后再重新执行"证书更新"功能！)"},
    {AUTODELAY_E_TAX_TRANSFER, false, nullptr,
     LR"(更新失败！ 原因：查询社会信用代码失败，请检查电脑是否能正常上网，然后重新执行"证书更新"功能！)"},
    {AUTODELAY_STEP_TAX, false, nullptr, LR"(正在查询证书的社会信用代码，请稍后...)"},
    {AUTODELAY_E_TAX_TIMEOUT, false, nullptr,
     LR"(更新失败！ 原因：查询社会信用代码，网络超时，请检查电脑是否能访问互联网，或稍后再试！若是仍然失败，请重启柯斯翎，然后再试。)"},
    {AUTODELAY_E_TAX_SERVER, false, nullptr,
     LR"(更新失败！ 原因：查询社会信用代码异常，请稍后再试！若仍是失败，请联系CA客服！)"},
    {AUTODELAY_E_TAX_EMPTY, false, nullptr,
     LR"(更新失败！原因：查询社会信用代码，后台返回的数据中没有社会信用代码，无法进行更新，请在办理三证合一码以后，再进行更新。)"},
    {AUTODELAY_E_TAX_UNREADABLE, false, nullptr,
     LR"(更新失败！原因：查询社会信用代码，解析后台返回内容出错，请重试或联系CA客服。)"},
    {AUTODELAY_E_TAX_MANY, false, nullptr,
     LR"(更新失败！原因：查询该证书的社会信用代码，后台返回多条数据，无法进行在线更新，请参考[业务指南]，到就近的CA网点更新证书。)"},
    {AUTODELAY_E_TAX_NONE, false, nullptr,
     LR"(更新失败！原因：查询该证书的社会信用代码，后台返回的数据中缺少DATA， 无法进行在线更新，请重新执行[证书更新]，或联系CA客服。)"},
    {AUTODELAY_E_TAX_NO_DJXH, false, nullptr,
     LR"(更新失败！原因：查询社会信用代码，后台返回的数据中，地税登记序号为空，无法进行更新，请联系CA客服，或稍后再试.)"},
    {AUTODELAY_E_TAX_BAD_DJXH, false, nullptr,
     LR"(更新失败，原因：查询社会信用代码，后台返回的数据中，地税登记序号不是正确的20位代码，请联系CA客服，或稍后再试。)"},
    {AUTODELAY_E_TAX_NO_CREDIT_CODE, false, nullptr,
     LR"(更新失败，原因：查询社会信用代码，后台返回的数据中没有社会信用代码，无法进行更新，请在办理三证合一码以后，再进行更新。)"},
    {AUTODELAY_E_TAX_BAD_CREDIT_CODE, false, nullptr,
     LR"(更新失败，原因：查询社会信用代码，后台返回的数据中，社会信用代码不是正确的18位代码，请联系CA客服，或稍后再试。)"},
    {AUTODELAY_E_TAX_NO_MANAGE_CODE, false, nullptr,
     LR"(更新失败，原因：查询社会信用代码，后台返回的数据中，税务管理码为空，无法进行更新，请联系CA客服，或稍后再试。)"},
    {AUTODELAY_E_TAX_BAD_MANAGE_CODE, false, nullptr,
     LR"(更新失败，原因：查询社会信用代码，后台返回的数据中，税务管理码不是正确的15位代码，请联系CA客服，或稍后再试。)"},
    {AUTODELAY_E_TAX_NO_CODES, false, nullptr,
     LR"(更新失败! 原因：证书中不存在税务管理码和纳税人识别码，无法进行在线更新，请参考[业务指南]，到就近的CA网点，更新证书。)"},
    {AUTODELAY_E_KEY_LIMIT, false, nullptr, LR"(更新失败，原因：今天的证书更新数量已经达到上限，请明天再试！)"},
    {AUTODELAY_E_JAVA_EXCEPTION, false, nullptr,
     LR"(更新失败，原因：发送证书更新请求，服务器返回异常，请重试，若仍是失败，请联系CA客服。)"},
    {AUTODELAY_E_TAX_UNCHANGED, false, nullptr, LR"(该证书数据已经是最新的，不需要更新。)"},
    {AUTODELAY_E_NOT_TAX_BUREAU, false, nullptr,
     LR"(该项目不支持证书更新。提醒：证书更新只支持国税和地税的证书，另外务必拔出其它不需要更新的CA证书。)"},
    {AUTODELAY_E_ZRP90009, false, LR"(延期失败！ 请升级或到官网下载最新版本的柯斯翎！)",
     LR"(更新失败！ 请升级或到官网下载最新版本的柯斯翎！)"},
    {AUTODELAY_E_OTHER_CERT, false, LR"(延期失败！原因：选择计算p7的证书与延期的证书不是同一张证书，请重试！)",
     LR"(更新失败！原因：选择计算p7的证书与更新的证书不是同一张证书，请重试！)"},
    {AUTODELAY_E_NO_MEMBER, false, nullptr, LR"(更新失败！原因：后台查询到的国税登录码为空。请重试！)"},
    {AUTODELAY_STEP_LOGIN_CODE, false, nullptr, LR"(正在查询国税登录码，请稍候...)"},
};

constexpr wchar_t kUpdateUnknown[] = L"更新失败！ 未知错误. 请重试";

const Row* Find(int code) {
  for (const Row& row : kRows)
    if (row.code == code) return &row;
  return nullptr;
}

}  // namespace

std::wstring RenewTipSetting(const wchar_t* key, const wchar_t* fallback) {
  const std::wstring file = ProgramFolder() + L"conf\\ExCfg.ini";
  wchar_t value[256] = {0};
  GetPrivateProfileStringW(L"RenewTips", key, fallback, value, 256, file.c_str());
  return value;
}

RenewCodeText RenewText(int code, RenewKind kind) {
  const Row* row = Find(code);
  if (kind == RenewKind::kUpdate) return {row && row->update ? row->update : kUpdateUnknown, false};
  if (code == AUTODELAY_E_NOT_FREE)
    return {L"延期失败！ 原因：您的证书暂不支持柯斯翎延期，请登录澜州CA官网（ " +
                RenewTipSetting(L"CaWebSite", L"www.kova-ca.cn") + L"）点击【证书在线延期】进行网页延期。",
            true};
  if (code == AUTODELAY_E_NOT_IN_WLIST)
    return {L"延期失败！原因：该证书是常州地区且不在白名单中，详情请咨询常州同和:" +
                RenewTipSetting(L"TongheTel", L"0519-85588888"),
            false};
  if (!row || !row->extension) row = Find(AUTODELAY_E_EXCEPTION);
  return {row->extension, row->online};
}

}  // namespace kova
