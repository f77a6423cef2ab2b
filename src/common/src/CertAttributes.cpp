#include "CertAttributes.h"

namespace {
CertAttrDesc row(const wchar_t* name, const wchar_t* oid, const wchar_t* key, const wchar_t* label,
                 const wchar_t* mnemonic, const wchar_t* type) {
  return CertAttrDesc{name, oid, key, label, mnemonic, key, type};
}
}  // namespace

const std::vector<CertAttrDesc> g_CertAttrTable = {
    row(L"CN", L"2.5.4.3", L"CN", L"主题名称", L"CN", L"0"),
    row(L"G", L"2.5.4.42", L"G", L"税务管理码", L"G", L"0"),
    row(L"E", L"1.2.840.113549.1.9.1", L"E", L"邮箱", L"E", L"3"),
    row(L"OU", L"2.5.4.11", L"OU", L"机构", L"OU", L"0"),
    row(L"O", L"2.5.4.10", L"O", L"单位", L"O", L"0"),
    row(L"L", L"2.5.4.7", L"L", L"城市", L"L", L"0"),
    row(L"S", L"2.5.4.8", L"S", L"省份", L"S", L"0"),
    row(L"C", L"2.5.4.6", L"C", L"国家", L"C", L"2"),
    row(L"2.5.4.31", L"2.5.4.31", L"2.5.4.31", L"国地税登记证号", L"MEMBER", L"0"),
    row(L"Description", L"2.5.4.13", L"2.5.4.13", L"Description", L"Description", L"0"),
    row(L"2.5.4.45", L"2.5.4.45", L"2.5.4.45", L"证书类型", L"CTL", L"0"),
    row(L"2.5.4.1111", L"2.5.4.1111", L"2.5.4.1111", L"扩展字段一", L"ETO", L"0"),
    row(L"2.5.4.1112", L"2.5.4.1112", L"2.5.4.1112", L"扩展字段二", L"ETT", L"0"),
    row(L"2.5.4.1113", L"2.5.4.1113", L"2.5.4.1113", L"扩展字段三", L"ETS", L"0"),
    row(L"2.5.4.1", L"2.5.4.1", L"2.5.4.1", L"组织机构号", L"ORG", L"0"),
    row(L"2.5.4.15", L"2.5.4.15", L"2.5.4.15", L"工商注册号", L"BUSINESSCATEGORY", L"0"),
    row(L"2.5.4.26", L"2.5.4.26", L"2.5.4.26", L"区（县）", L"QXK", L"0"),
    row(L"2.5.4.88", L"2.5.4.88", L"2.5.4.88", L"一户多证号", L"NUM", L"0"),
};
