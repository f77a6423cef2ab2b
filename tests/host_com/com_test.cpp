// Apartments, class creation through HKCR after regsvr32, and the dispatch driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "host/com.h"
#include "host/extras.h"
#include "kova_test/support.h"
#include "test_server.h"

namespace {

std::string server_path() { return kova_test::build_dir() + "/tests/ComTestServer.dll"; }
std::string regsvr32() { return kova_test::tools_dir() + "/regsvr32.exe"; }

struct Apartment {
  Apartment() { EXPECT_EQ(CoInitialize(nullptr), S_OK); }
  ~Apartment() { CoUninitialize(); }
};

std::wstring reg_text(const std::wstring& path, const wchar_t* name) {
  HKEY k;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return L"<none>";
  wchar_t buf[512] = {};
  DWORD size = sizeof buf - sizeof(wchar_t), type = 0;
  LSTATUS rc = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS ? buf : L"<none>";
}

TEST(ComApartment, CountsPerThreadAndKeepsItsModel) {
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  HRESULT other = E_FAIL;
  std::thread([&] {
    other = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CoUninitialize();
  }).join();
  EXPECT_EQ(other, S_OK);
  CoUninitialize();
  CoUninitialize();
  // Fully uninitialised: creation is refused again.
  IUnknown* p = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_ComTestEcho, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&p)),
            CO_E_NOTINITIALIZED);
  EXPECT_EQ(p, nullptr);
}

TEST(ComCreate, ThroughHkcrAfterRegsvr32AndGoneAfterUnregister) {
  std::string out;
  ASSERT_EQ(kova_test::run({regsvr32(), "/s", server_path()}, &out), 0) << out;
  EXPECT_EQ(out, "");  // silent
  const std::wstring key = L"CLSID\\" + host::guid_text(CLSID_ComTestEcho);
  // The library's own path in Windows form, and the ProgID both ways.
  EXPECT_EQ(reg_text(key + L"\\InprocServer32", nullptr), host::windows_path(server_path()));
  EXPECT_EQ(reg_text(key + L"\\ProgID", nullptr), COM_TEST_PROGID);
  EXPECT_EQ(reg_text(COM_TEST_PROGID L"\\CLSID", nullptr), host::guid_text(CLSID_ComTestEcho));

  Apartment a;
  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID(COM_TEST_PROGID, &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_ComTestEcho);
  IDispatch* d = nullptr;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, reinterpret_cast<void**>(&d)), S_OK);
  ASSERT_NE(d, nullptr);
  LPOLESTR name = const_cast<LPOLESTR>(L"echo");
  DISPID id = 0;
  ASSERT_EQ(d->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
  VARIANT arg, res;
  VariantInit(&arg);
  VariantInit(&res);
  arg.vt = VT_BSTR;
  arg.bstrVal = SysAllocString(L"abc");
  DISPPARAMS p{&arg, nullptr, 1, 0};
  ASSERT_EQ(d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &p, &res, nullptr, nullptr), S_OK);
  EXPECT_STREQ(res.bstrVal, L"ABC");
  VariantClear(&arg);
  VariantClear(&res);
  // An interface the class lacks.
  IClassFactory* f = reinterpret_cast<IClassFactory*>(1);
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IClassFactory, reinterpret_cast<void**>(&f)),
            E_NOINTERFACE);
  EXPECT_EQ(f, nullptr);
  d->Release();

  out.clear();
  ASSERT_EQ(kova_test::run({regsvr32(), "/u", server_path()}, &out), 0);
  EXPECT_NE(out.find("DllUnregisterServer"), std::string::npos) << out;
  EXPECT_EQ(CLSIDFromProgID(COM_TEST_PROGID, &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(CoCreateInstance(CLSID_ComTestEcho, nullptr, CLSCTX_ALL, IID_IDispatch, reinterpret_cast<void**>(&d)),
            REGDB_E_CLASSNOTREG);
}

LSTATUS set_default(const std::wstring& path, const std::wstring& value) {
  HKEY k;
  LSTATUS rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr);
  if (rc) return rc;
  rc = RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
  return rc;
}

TEST(ComCreate, RegistrationFaults) {
  Apartment a;
  IUnknown* u = nullptr;
  auto create = [&](DWORD ctx) {
    return CoCreateInstance(CLSID_ComTestEcho, nullptr, ctx, IID_IUnknown, reinterpret_cast<void**>(&u));
  };
  const std::wstring key = L"CLSID\\" + host::guid_text(CLSID_ComTestEcho);
  EXPECT_EQ(create(CLSCTX_ALL), REGDB_E_CLASSNOTREG);  // nothing registered
  ASSERT_EQ(set_default(key, L"class without a server"), ERROR_SUCCESS);
  EXPECT_EQ(create(CLSCTX_ALL), REGDB_E_CLASSNOTREG);
  ASSERT_EQ(set_default(key + L"\\InprocServer32", L"C:\\Program Files\\Nowhere\\missing.dll"), ERROR_SUCCESS);
  EXPECT_EQ(create(CLSCTX_ALL), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  ASSERT_EQ(set_default(key + L"\\InprocServer32", host::windows_path(server_path())), ERROR_SUCCESS);
  EXPECT_EQ(create(CLSCTX_LOCAL_SERVER), REGDB_E_CLASSNOTREG);  // no out-of-process servers here
  ASSERT_EQ(create(CLSCTX_INPROC_SERVER), S_OK);
  u->Release();
  CLSID c;
  EXPECT_EQ(CLSIDFromProgID(L"No.Such.Class", &c), CO_E_CLASSSTRING);
  ASSERT_EQ(set_default(L"Broken.Class\\CLSID", L"not a guid"), ERROR_SUCCESS);
  EXPECT_EQ(CLSIDFromProgID(L"Broken.Class", &c), CO_E_CLASSSTRING);
}

TEST(Regsvr32, ExitCodesAndMessages) {
  std::string out;
  EXPECT_EQ(kova_test::run({regsvr32()}, &out), 1);
  out.clear();
  EXPECT_EQ(kova_test::run({regsvr32(), kova_test::root() + "/none.dll"}, &out), 3);
  EXPECT_NE(out.find("failed to load"), std::string::npos) << out;
  out.clear();
  // A library that is no server: no entry point.
  const std::string plain = kova_test::stage_dir() + "/mtoken_gm3000_kova.dll";
  if (!kova_test::read_file(plain).empty()) {
    EXPECT_EQ(kova_test::run({regsvr32(), "/s", plain}, &out), 4);
    EXPECT_EQ(out, "");
  }
  out.clear();
  setenv("COM_TEST_FAIL_REGISTER", "1", 1);
  EXPECT_EQ(kova_test::run({regsvr32(), server_path()}, &out), 5);
  unsetenv("COM_TEST_FAIL_REGISTER");
  EXPECT_NE(out.find("0x80040201"), std::string::npos) << out;
  out.clear();
  EXPECT_EQ(kova_test::run({regsvr32(), server_path()}, &out), 0);
  EXPECT_NE(out.find("DllRegisterServer in"), std::string::npos) << out;
}

class DispatchDriver : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kova_test::run({regsvr32(), "/s", server_path()}), 0);
    CoInitialize(nullptr);
  }
  void TearDown() override { CoUninitialize(); }
  int live() {
    auto fn = reinterpret_cast<int (*)()>(
        GetProcAddress(LoadLibraryW(host::from_utf8(server_path()).c_str()), "ComTestLiveObjects"));
    return fn ? fn() : -1;
  }
};

TEST_F(DispatchDriver, CallsMethodsAndPropertiesByDispid) {
  {
    COleDispatchDriver drv;
    ASSERT_TRUE(drv.CreateDispatch(COM_TEST_PROGID));
    EXPECT_EQ(live(), 1);
    CString text;
    drv.InvokeHelper(kDispEcho, DISPATCH_METHOD, VT_BSTR, &text, reinterpret_cast<const BYTE*>(VTS_BSTR),
                     L"证书 ok");
    EXPECT_EQ(text, CString(L"证书 OK"));
    LONG sum = 0;
    // Argument order: the first listed is the first the method sees.
    drv.InvokeHelper(kDispAdd, DISPATCH_METHOD, VT_I4, &sum, reinterpret_cast<const BYTE*>(VTS_I4 VTS_I4), 3, 4);
    EXPECT_EQ(sum, 34);
    drv.SetProperty(DISPID_VALUE, VT_I4, 77);
    LONG v = 0;
    drv.GetProperty(DISPID_VALUE, VT_I4, &v);
    EXPECT_EQ(v, 77);
    // Results convert to the asked type.
    CString as_text;
    drv.GetProperty(DISPID_VALUE, VT_BSTR, &as_text);
    EXPECT_EQ(as_text, CString(L"77"));

    COleDispatchDriver shared(drv);
    drv.ReleaseDispatch();
    EXPECT_EQ(drv.m_lpDispatch, nullptr);
    EXPECT_EQ(live(), 1);  // the copy still holds it
  }
  EXPECT_EQ(live(), 0);
}

TEST_F(DispatchDriver, FailuresThrowMfcExceptions) {
  COleDispatchDriver drv;
  ASSERT_TRUE(drv.CreateDispatch(COM_TEST_PROGID));
  try {
    drv.InvokeHelper(kDispFail, DISPATCH_METHOD, VT_EMPTY, nullptr, nullptr);
    ADD_FAILURE() << "no exception";
  } catch (COleDispatchException* e) {
    EXPECT_EQ(e->m_wCode, 1001);
    EXPECT_EQ(e->m_strDescription, CString(L"key not present"));
    e->Delete();
  }
  try {
    drv.InvokeHelper(99, DISPATCH_METHOD, VT_EMPTY, nullptr, nullptr);
    ADD_FAILURE() << "no exception";
  } catch (COleException* e) {
    EXPECT_EQ(e->m_sc, DISP_E_MEMBERNOTFOUND);
    e->Delete();
  }
  COleDispatchDriver none;
  COleException err(S_OK);
  EXPECT_FALSE(none.CreateDispatch(L"No.Such.Class", &err));
  EXPECT_EQ(err.m_sc, CO_E_CLASSSTRING);
  EXPECT_EQ(none.m_lpDispatch, nullptr);
}

}  // namespace
