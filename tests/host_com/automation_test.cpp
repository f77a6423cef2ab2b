// BSTR layout and lifetime, VARIANT conversions, GUID texts.
#include <gtest/gtest.h>

#include <cstring>

#include "host/com.h"
#include "host/extras.h"

namespace {

TEST(Bstr, LengthPrefixTextAndTerminator) {
  BSTR b = SysAllocString(L"签名ab");
  ASSERT_NE(b, nullptr);
  // The pointer is the text; the byte count sits just before it.
  EXPECT_STREQ(b, L"签名ab");
  DWORD prefix;
  std::memcpy(&prefix, reinterpret_cast<BYTE*>(b) - 4, 4);
  EXPECT_EQ(prefix, 4 * sizeof(OLECHAR));
  EXPECT_EQ(SysStringLen(b), 4u);
  EXPECT_EQ(SysStringByteLen(b), 4 * sizeof(OLECHAR));
  SysFreeString(b);

  // Embedded NULs count; a null source gives zeroed room.
  BSTR z = SysAllocStringLen(L"a\0b", 3);
  EXPECT_EQ(SysStringLen(z), 3u);
  EXPECT_EQ(z[2], L'b');
  EXPECT_EQ(z[3], L'\0');
  SysFreeString(z);
  BSTR room = SysAllocStringLen(nullptr, 5);
  EXPECT_EQ(SysStringLen(room), 5u);
  for (int i = 0; i <= 5; ++i) EXPECT_EQ(room[i], 0);
  SysFreeString(room);

  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);

  BSTR r = SysAllocString(L"old");
  ASSERT_TRUE(SysReAllocString(&r, L"newer text"));
  EXPECT_STREQ(r, L"newer text");
  EXPECT_EQ(SysStringLen(r), 10u);
  SysFreeString(r);
}

TEST(Variant, ClearAndCopyOwnTheirBstr) {
  VARIANT a, b;
  VariantInit(&a);
  VariantInit(&b);
  a.vt = VT_BSTR;
  a.bstrVal = SysAllocString(L"text");
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  EXPECT_NE(b.bstrVal, a.bstrVal);  // a copy of its own
  EXPECT_STREQ(b.bstrVal, L"text");
  ASSERT_EQ(VariantClear(&a), S_OK);
  EXPECT_EQ(a.vt, VT_EMPTY);
  EXPECT_STREQ(b.bstrVal, L"text");
  // Copying over a BSTR frees the old one (the leak checker would tell).
  VARIANT n;
  VariantInit(&n);
  n.vt = VT_I4;
  n.lVal = 7;
  ASSERT_EQ(VariantCopy(&b, &n), S_OK);
  EXPECT_EQ(b.vt, VT_I4);
  EXPECT_EQ(b.lVal, 7);
  VARIANT bad;
  VariantInit(&bad);
  bad.vt = 0x0FF0;
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantCopy(&b, &bad), DISP_E_BADVARTYPE);
}

VARIANT make_i4(LONG v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}
VARIANT make_bool(bool v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BOOL;
  x.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
  return x;
}
VARIANT make_text(const wchar_t* s) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BSTR;
  x.bstrVal = SysAllocString(s);
  return x;
}

std::wstring to_text(VARIANT src, USHORT flags = 0) {
  VARIANT out;
  VariantInit(&out);
  HRESULT hr = VariantChangeType(&out, &src, flags, VT_BSTR);
  VariantClear(&src);
  if (FAILED(hr)) return L"<fail>";
  std::wstring s(out.bstrVal, SysStringLen(out.bstrVal));
  VariantClear(&out);
  return s;
}

TEST(Variant, ToText) {
  EXPECT_EQ(to_text(make_i4(-42)), L"-42");
  EXPECT_EQ(to_text(make_bool(true)), L"-1");
  EXPECT_EQ(to_text(make_bool(false)), L"0");
  EXPECT_EQ(to_text(make_bool(true), VARIANT_ALPHABOOL), L"True");
  VARIANT e;
  VariantInit(&e);
  EXPECT_EQ(to_text(e), L"");
  VARIANT d;
  VariantInit(&d);
  d.vt = VT_R8;
  d.dblVal = 2.5;
  EXPECT_EQ(to_text(d), L"2.5");
}

struct Case {
  const wchar_t* text;
  VARTYPE vt;
  HRESULT hr;
  long long value;
};

TEST(Variant, FromTextAndBetweenNumbers) {
  const Case cases[] = {
      {L"123", VT_I4, S_OK, 123},
      {L" -7 ", VT_I4, S_OK, -7},
      {L"2147483648", VT_I4, DISP_E_OVERFLOW, 0},
      {L"abc", VT_I4, DISP_E_TYPEMISMATCH, 0},
      {L"", VT_I4, DISP_E_TYPEMISMATCH, 0},
      {L"2.5", VT_I4, S_OK, 2},  // half to even
      {L"3.5", VT_I4, S_OK, 4},
      {L"300", VT_UI1, DISP_E_OVERFLOW, 0},
      {L"255", VT_UI1, S_OK, 255},
      {L"true", VT_BOOL, S_OK, -1},
      {L"False", VT_BOOL, S_OK, 0},
      {L"5", VT_BOOL, S_OK, -1},
      {L"yes", VT_BOOL, DISP_E_TYPEMISMATCH, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << host::utf8(c.text) << " -> " << c.vt);
    VARIANT src = make_text(c.text), out;
    VariantInit(&out);
    EXPECT_EQ(VariantChangeType(&out, &src, 0, c.vt), c.hr);
    if (c.hr == S_OK) {
      EXPECT_EQ(out.vt, c.vt);
      long long got = c.vt == VT_BOOL ? out.boolVal : c.vt == VT_UI1 ? out.bVal : out.lVal;
      EXPECT_EQ(got, c.value);
    } else {
      EXPECT_EQ(out.vt, VT_EMPTY);
    }
    VariantClear(&src);
    VariantClear(&out);
  }
  VARIANT b = make_bool(true), i;
  VariantInit(&i);
  ASSERT_EQ(VariantChangeType(&i, &b, 0, VT_I4), S_OK);
  EXPECT_EQ(i.lVal, -1);
  VARIANT n = make_i4(70000), s;
  VariantInit(&s);
  EXPECT_EQ(VariantChangeType(&s, &n, 0, VT_I2), DISP_E_OVERFLOW);
  VARIANT null;
  VariantInit(&null);
  null.vt = VT_NULL;
  EXPECT_EQ(VariantChangeType(&s, &null, 0, VT_I4), DISP_E_TYPEMISMATCH);
}

TEST(Variant, InPlaceAndByReference) {
  // Source and destination the same variant: the BSTR is replaced, not leaked or read after free.
  VARIANT v = make_text(L"99");
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 99);
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
  EXPECT_STREQ(v.bstrVal, L"99");
  VariantClear(&v);

  LONG target = 12;
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_I4 | VT_BYREF;
  ref.plVal = &target;
  EXPECT_EQ(to_text(ref), L"12");
  // Clearing a reference leaves what it points at alone.
  EXPECT_EQ(VariantClear(&ref), S_OK);
  EXPECT_EQ(target, 12);
}

TEST(Guid, TextRoundTripAndBadForms) {
  const GUID g = {0xFA01888E, 0xD038, 0x4772, {0x95, 0xCF, 0x2D, 0x9E, 0x26, 0xAE, 0x23, 0x29}};
  wchar_t buf[39];
  ASSERT_EQ(StringFromGUID2(g, buf, 39), 39);
  EXPECT_STREQ(buf, L"{FA01888E-D038-4772-95CF-2D9E26AE2329}");
  EXPECT_EQ(StringFromGUID2(g, buf, 38), 0);
  GUID back;
  ASSERT_EQ(CLSIDFromString(L"{fa01888e-d038-4772-95cf-2d9e26ae2329}", &back), S_OK);
  EXPECT_EQ(back, g);
  for (const wchar_t* bad : {L"{FA01888E-D038-4772-95CF-2D9E26AE232}", L"{FA01888E-D038-4772-95CF2D9E26AE2329}",
                             L"{FA01888E-D038-4772-95CF-2D9E26AE232X}"}) {
    EXPECT_EQ(CLSIDFromString(bad, &back), CO_E_CLASSSTRING) << host::utf8(bad);
    EXPECT_EQ(IIDFromString(bad, &back), E_INVALIDARG);
  }
  LPOLESTR text = nullptr;
  ASSERT_EQ(StringFromCLSID(g, &text), S_OK);
  EXPECT_STREQ(text, L"{FA01888E-D038-4772-95CF-2D9E26AE2329}");
  CoTaskMemFree(text);
}

}  // namespace
