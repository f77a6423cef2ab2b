// The check walk over the test controls: the states of each test, the repair
// from the suite's copies, and what a check never touches.
#include "KovaLogging.h"
#include "fixture.h"
#include "host/extras.h"

KOVA_LOGGING_OWN

using namespace plugguard_test;

TEST_F(PlugGuard, StatesOfTheCheckAndTheRepairs) {
  // A: registered and current. B: installed, not registered. C: installed at
  // 1.0.0.5 where 1.0.0.9 is required, the suite's copy being 1.0.0.9.
  install("1.0.0.1", "TestCtlA.dll", true);
  stage("1.0.0.1", "TestCtlA.dll");
  install("2.0.0.0", "TestCtlB.dll", false);
  stage("2.0.0.0", "TestCtlB.dll");
  install("1.0.0.5", "TestCtlC.dll", true);
  stage("1.0.0.9", "TestCtlC.dll");
  kova_test::write_file(dir_ + "/control/helper.dat", "x");
  kova_test::write_file(system32() + "/helper.dat", "x");
  write_config({
      {"TestCtlA.dll", "1", "1.0.0.1", "0", "Kova.TestCtlA.1", "common"},
      {"TestCtlB.dll", "2", "2.0.0.0", "0", "Kova.TestCtlB.1", "common"},
      {"TestCtlC.dll", "3", "1.0.0.9", "0", "Kova.TestCtlC.1", "common"},
      {"TestCtlD.dll", "4", "1.0.0.0", "1", "0", "common"},    // no copy of the suite's
      {"helper.dat", "5", "0.0.0.0", "1", "0", "common"},      // no registration test
      {"", "6", "1.0.0.0", "0", "Kova.TestCtlA.1", "common"},  // registered, nothing to look at
  });
  EXPECT_EQ(manager_->GetCheckedCount(), 6);

  const auto list = check();
  ASSERT_EQ(list.size(), 6u);
  const struct {
    const char* name;
    int state;
    const char* text;
  } want[] = {
      {"TestCtlA.dll", 1, "正常"},
      {"TestCtlB.dll", 1, "RepairSuccess"},
      {"TestCtlC.dll", 1, "RepairSuccess"},
      {"TestCtlD.dll", 3, "需要更新"},
      {"helper.dat", 1, "正常"},
      {"", 5, "正常"},
  };
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].name, want[i].name);
    EXPECT_EQ(list[i].state, want[i].state) << want[i].name;
    EXPECT_EQ(list[i].stateText, want[i].text) << want[i].name;
  }
  EXPECT_EQ(list[2].edition, "1.0.0.9");
  EXPECT_EQ(list[2].progID, "Kova.TestCtlC.1");

  // The repairs registered B where it is installed, and put the suite's C in place.
  EXPECT_EQ(wait_for_server(L"Kova.TestCtlB.1"), L"C:\\Windows\\System32\\TestCtlB.dll");
  EXPECT_EQ(wait_for_server(L"Kova.TestCtlC.1"), L"C:\\Windows\\System32\\TestCtlC.dll");
  EXPECT_EQ(file_version(system32() + "/TestCtlC.dll"), "1.0.0.9");
  EXPECT_FALSE(fs::exists(system32() + "/TestCtlD.dll"));

  // The repaired control works: COM creates it from the installed file.
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID(L"Kova.TestCtlB.1", &clsid), S_OK);
  IDispatch* d = nullptr;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&d)), S_OK);
  d->Release();
  CoUninitialize();

  // Checked again, everything is in place.
  for (const auto& r : check()) {
    if (r.name == "TestCtlD.dll" || r.name.empty()) continue;
    EXPECT_EQ(r.state, 1) << r.name;
    EXPECT_EQ(r.stateText, "正常") << r.name;
  }
}

TEST_F(PlugGuard, RegistrationTestResults) {
  write_config({{"TestCtlA.dll", "1", "1.0.0.1", "0", "Kova.TestCtlA.1", "common"}});
  stage("1.0.0.1", "TestCtlA.dll");
  // Not registered at all: repaired and registered.
  auto list = check();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].stateText, "RepairSuccess");
  ASSERT_FALSE(wait_for_server(L"Kova.TestCtlA.1").empty());
  // Registered, but the file it names is gone: not registered, repaired again.
  fs::remove(system32() + "/TestCtlA.dll");
  list = check();
  EXPECT_EQ(list[0].state, 1);
  EXPECT_EQ(list[0].stateText, "RepairSuccess");
  EXPECT_TRUE(fs::exists(system32() + "/TestCtlA.dll"));
  // Registered under a quoted path, which names no file: the same.
  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID(L"Kova.TestCtlA.1", &clsid), S_OK);
  HKEY k = nullptr;
  const std::wstring key = L"CLSID\\" + host::guid_text(clsid) + L"\\InprocServer32";
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
  const std::wstring q = L"\"C:\\Windows\\System32\\TestCtlA.dll\"";
  RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(q.c_str()),
                 static_cast<DWORD>((q.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
  list = check();
  EXPECT_EQ(list[0].stateText, "RepairSuccess");
  EXPECT_EQ(wait_for_server(L"Kova.TestCtlA.1"), L"C:\\Windows\\System32\\TestCtlA.dll");
}

TEST_F(PlugGuard, VersionsAreComparedAsNumbers) {
  install("1.0.0.5", "TestCtlC.dll", true);
  stage("1.0.0.9", "TestCtlC.dll");
  const struct {
    const char* edition;
    int state;
  } cases[] = {
      {"1.0.0.5", 1}, {"1.0.0.4", 1}, {"1.0", 1}, {"0.9.99.99", 1}, {"1.0.0.10", 0}, {"1.0.1", 0}, {"2", 0},
  };
  for (const auto& c : cases) {
    install("1.0.0.5", "TestCtlC.dll", false);
    write_config({{"TestCtlC.dll", "3", c.edition, "1", "0", "common"}});
    const auto list = check();
    ASSERT_EQ(list.size(), 1u);
    // A control found too old is repaired in the same walk.
    EXPECT_EQ(list[0].stateText, c.state == 1 ? "正常" : "RepairSuccess") << c.edition;
    EXPECT_EQ(file_version(system32() + "/TestCtlC.dll"), c.state == 1 ? "1.0.0.5" : "1.0.0.9") << c.edition;
  }
  // A file without version information cannot meet a required edition.
  kova_test::write_file(system32() + "/TestCtlC.dll", "not a library");
  kova_test::write_file(dir_ + "/control/TestCtlC.dll", "not a library either");
  write_config({{"TestCtlC.dll", "3", "1.0.0.1", "1", "0", "common"}});
  auto list = check();
  EXPECT_EQ(list[0].state, 1);
  EXPECT_EQ(list[0].stateText, "RepairSuccess");
  EXPECT_EQ(kova_test::read_file(system32() + "/TestCtlC.dll"), "not a library either");
  // ... and stays so: the next check repairs it again.
  list = check();
  EXPECT_EQ(list[0].stateText, "RepairSuccess");
}

TEST_F(PlugGuard, TheTypeChoosesTheControlsChecked) {
  const std::vector<std::pair<std::string, bool>> types = {
      {"common", true}, {"x-tax", true}, {"tax", false}, {"taxtax", false}, {"", false}, {"a,b,tax", true},
  };
  std::vector<Control> controls;
  for (size_t i = 0; i < types.size(); ++i) {
    const std::string name = "file" + std::to_string(i) + ".dat";
    kova_test::write_file(dir_ + "/control/" + name, "x");
    kova_test::write_file(system32() + "/" + name, "x");
    controls.push_back({name, std::to_string(i), "0.0.0.0", "1", "0", types[i].first});
  }
  write_config(controls);
  auto list = check("tax");
  ASSERT_EQ(list.size(), types.size());
  for (size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(list[i].stateText, types[i].second ? "正常" : "") << types[i].first;
    EXPECT_EQ(list[i].state, 1);
  }
  for (const auto& r : check("")) EXPECT_EQ(r.stateText, "正常") << r.appType;
}

TEST_F(PlugGuard, ALockedControlIsRenamedOutOfTheWay) {
  install("1.0.0.5", "TestCtlC.dll", true);
  stage("1.0.0.9", "TestCtlC.dll");
  write_config({{"TestCtlC.dll", "3", "1.0.0.9", "0", "Kova.TestCtlC.1", "common"}});
  // A running program has the installed file loaded, and an old ".bak" is in the way.
  HMODULE loaded = LoadLibraryW(L"C:\\Windows\\System32\\TestCtlC.dll");
  ASSERT_NE(loaded, nullptr);
  kova_test::write_file(system32() + "/TestCtlC.dll.bak", "older");
  auto list = check();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].state, 8);
  EXPECT_EQ(list[0].stateText, "修复失败");
  EXPECT_EQ(file_version(system32() + "/TestCtlC.dll"), "1.0.0.5");
  // Without the ".bak" the file in use is renamed and the copy goes in.
  fs::remove(system32() + "/TestCtlC.dll.bak");
  list = check();
  EXPECT_EQ(list[0].state, 1);
  EXPECT_EQ(list[0].stateText, "RepairSuccess");
  EXPECT_EQ(file_version(system32() + "/TestCtlC.dll"), "1.0.0.9");
  EXPECT_EQ(file_version(system32() + "/TestCtlC.dll.bak"), "1.0.0.5");
  FreeLibrary(loaded);
}

TEST_F(PlugGuard, NamesAreFileNamesOfTheSystemFolder) {
  // A sub-folder file named with '#': looked for, repaired and compared there.
  fs::create_directories(dir_ + "/control/plugin");
  kova_test::write_file(dir_ + "/control/plugin/plugin.ini", "[FILEATTRIBUTE]\r\nEDITION=1.9\r\n");
  // Names that would leave the folders are never looked for, copied or registered.
  kova_test::write_file(kova_test::root() + "/drive_c/Windows/evil.dll", "x");
  kova_test::write_file(dir_ + "/evil.dll", "x");
  write_config({
      {"plugin#plugin.ini", "1", "0.0.0.0", "1", "0", "common"},
      {"..\\evil.dll", "2", "0.0.0.0", "1", "0", "common"},
      {"../evil.dll", "3", "0.0.0.0", "1", "0", "common"},
      {"C:\\Windows\\evil.dll", "4", "0.0.0.0", "1", "0", "common"},
      {"a#b#c", "5", "0.0.0.0", "1", "0", "common"},
  });
  auto list = check();
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].state, 1);
  EXPECT_EQ(list[0].stateText, "RepairSuccess");
  EXPECT_EQ(kova_test::read_file(system32() + "/plugin/plugin.ini"), "[FILEATTRIBUTE]\r\nEDITION=1.9\r\n");
  for (size_t i = 1; i < list.size(); ++i) {
    EXPECT_EQ(list[i].state, 3) << list[i].name;
    EXPECT_EQ(list[i].stateText, "需要更新") << list[i].name;
  }
  EXPECT_EQ(kova_test::read_file(kova_test::root() + "/drive_c/Windows/evil.dll"), "x");

  // EDITION texts compare as texts: 1.10 is not after 1.9, 2.0 is.
  kova_test::write_file(dir_ + "/control/plugin/plugin.ini", "[FILEATTRIBUTE]\r\nEDITION=1.10\r\n");
  list = check();
  EXPECT_EQ(list[0].stateText, "正常");
  EXPECT_EQ(kova_test::read_file(system32() + "/plugin/plugin.ini"), "[FILEATTRIBUTE]\r\nEDITION=1.9\r\n");
  kova_test::write_file(dir_ + "/control/plugin/plugin.ini", "[FILEATTRIBUTE]\r\nEDITION=2.0\r\n");
  check();
  EXPECT_EQ(kova_test::read_file(system32() + "/plugin/plugin.ini"), "[FILEATTRIBUTE]\r\nEDITION=2.0\r\n");
}

TEST_F(PlugGuard, BrokenListsAndTheSlotsWithoutWork) {
  Calls c;
  EXPECT_EQ(manager_->GetCheckedCount(), 0);
  EXPECT_EQ(manager_->Check("", on_record, &c), 0);
  EXPECT_EQ(c.count, 0);
  for (const char* broken : {"", "<config><controls>", "not xml at all", "<config><other/></config>"}) {
    kova_test::write_file(config(), broken);
    EXPECT_EQ(manager_->GetCheckedCount(), 0) << broken;
    EXPECT_EQ(manager_->Check("", on_record, &c), 0) << broken;
  }
  EXPECT_EQ(c.count, 0);
  EXPECT_EQ(manager_->Rollback(const_cast<wchar_t*>(L"TestCtlA.dll"), on_record, &c), 0);
  ASSERT_NE(manager_->GetUpdateList(), nullptr);
  EXPECT_TRUE(manager_->GetUpdateList()->empty());
  // The factory under its decorated name; a null callback of Check keeps the one registered before.
  auto decorated = reinterpret_cast<GetIControlFn>(GetProcAddress(module_, "_GetIControl"));
  ASSERT_NE(decorated, nullptr);
  write_config({{"x.dat", "1", "0.0.0.0", "1", "0", "common"}});
  EXPECT_EQ(manager_->Check("", nullptr, &c), 0);
  EXPECT_EQ(c.count, 1);
  EXPECT_EQ(manager_->Check("", on_record, &c), 0);
  EXPECT_EQ(manager_->Check("", nullptr, &c), 0);
  EXPECT_EQ(c.count, 3);
  EXPECT_EQ(c.records[2].state, 3);
}

TEST_F(PlugGuard, ANameWithBlanksIsOneArgumentOfRegsvr32) {
  copy(build("2.0.0.0", "TestCtlB.dll"), dir_ + "/control/Test Ctl B.dll");
  write_config({{"Test Ctl B.dll", "2", "2.0.0.0", "0", "Kova.TestCtlB.1", "common"}});
  const auto list = check();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].stateText, "RepairSuccess");
  EXPECT_EQ(server_of(L"Kova.TestCtlB.1"), L"C:\\Windows\\System32\\Test Ctl B.dll");
  EXPECT_EQ(check()[0].stateText, "正常");
}
