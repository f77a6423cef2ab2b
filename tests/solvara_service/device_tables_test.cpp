// The service's device tables (regwin.xml, kovadll.xml) as it reads them.
#include <gtest/gtest.h>
#include <host/extras.h>

#include "DeviceTables.h"
#include "kova_test/support.h"
#include <windows.h>

namespace {
std::string put(const std::string& name, const std::string& text) {
  std::string path = kova_test::root() + "/" + name;
  kova_test::write_file(path, text);
  return host::to_bytes(host::windows_path(path));
}

std::string column(const char* name, const std::vector<std::string>& values, const char* attr_on_second = nullptr) {
  std::string s = std::string("<") + name + ">";
  for (size_t i = 0; i < values.size(); ++i) {
    char tag[32];
    std::snprintf(tag, sizeof tag, "%s%03zu", name, i + 1);
    s += std::string("<") + tag + (i == 1 && attr_on_second ? attr_on_second : "") + ">" + values[i] + "</" + tag + ">";
  }
  return s + "</" + name + ">";
}
}  // namespace

TEST(RegwinXml, RowsAreReadByPositionFromColumnsAtAnyDepth) {
  std::string xml = "<TypeNameMapping><ImplementType><DevNum>2</DevNum>" +
                    column("DevID", {"01", "02"}) + "<Deep>" + column("PID", {"pid_e618", "pid_0405"}) + "</Deep>" +
                    column("VID", {"vid_055c", "vid_5448"}) +
                    column("CspName", {"Longmai CSP", "HaiTai CSP"}, " path=\"SKFImage Path\"") +
                    "<PID>second PID column is not used</PID></ImplementType></TypeNameMapping>";
  std::vector<RegwinEntry> rows;
  ASSERT_EQ(ReadRegwinXml(put("regwin.xml", xml), rows), 1);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].vid, "vid_055c");
  EXPECT_EQ(rows[0].pid, "pid_e618");
  EXPECT_EQ(rows[0].csp_name, "Longmai CSP");
  EXPECT_EQ(rows[0].value_name, "");
  EXPECT_EQ(rows[1].value_name, "SKFImage Path");
}

TEST(RegwinXml, UnequalColumnsMissingColumnsAndBadFilesLeaveTheListAlone) {
  std::vector<RegwinEntry> rows(1);
  std::string unequal = "<T>" + column("PID", {"pid_1", "pid_2"}) + column("VID", {"vid_1"}) +
                        column("CspName", {"a", "b"}) + "</T>";
  EXPECT_EQ(ReadRegwinXml(put("a.xml", unequal), rows), 0);
  EXPECT_EQ(ReadRegwinXml(put("b.xml", "<T>" + column("PID", {"p"}) + column("VID", {"v"}) + "</T>"), rows), 0);
  EXPECT_EQ(ReadRegwinXml(put("c.xml", "<T><PID>"), rows), 0);
  EXPECT_EQ(ReadRegwinXml("Z:\\no\\such\\file.xml", rows), 0);
  EXPECT_EQ(rows.size(), 1u);
  // Zero rows read fine.
  EXPECT_EQ(ReadRegwinXml(put("d.xml", "<T><PID/><VID/><CspName/></T>"), rows), 1);
  EXPECT_EQ(rows.size(), 1u);
}

TEST(KovaDllXml, EntriesNeedADeviceNameAndALibrary) {
  std::string xml =
      "<root><x><DEVICEINFO>"
      "<KEY pid=\"pid_e618\" devicename=\"K1\" dll=\"mToken_K.dll\">vid_055c</KEY>"
      "<KEY devicename=\"\" dll=\"skipped.dll\">vid_0001</KEY>"
      "<KEY devicename=\"NoLib\">vid_0002</KEY>"
      "<KEY devicename=\"AnyProduct\" dll=\"HSIC_QN_C020_API.dll\">vid_1677</KEY>"
      "</DEVICEINFO></x></root>";
  std::vector<KovaDllEntry> list;
  ASSERT_EQ(ReadKovaDllXml(put("kovadll.xml", xml), list), 1);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].vid, "vid_055c");
  EXPECT_EQ(list[0].pid, "pid_e618");
  EXPECT_EQ(list[0].device_name, "K1");
  EXPECT_EQ(list[0].dll, "mToken_K.dll");
  EXPECT_EQ(list[0].found, 0);
  EXPECT_EQ(list[1].pid, "");
  EXPECT_EQ(ReadKovaDllXml(put("none.xml", "<root/>"), list), 0);
}

// TinyXML steps over a UTF-8 sequence that the file's last byte starts past
// the text's end; the service's XML files are read through the suite's one
// loader, which refuses such a file.
TEST(RegwinXml, AFileEndingInAStartedUtf8SequenceIsRefused) {
  std::vector<RegwinEntry> rows;
  EXPECT_EQ(ReadRegwinXml(put("regwin.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>x&\xF4"), rows), 0);
  std::vector<KovaDllEntry> dlls;
  EXPECT_EQ(ReadKovaDllXml(put("kovadll.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DEVICEINFO>\xE4\xB8"), dlls), 0);
  EXPECT_TRUE(rows.empty());
  EXPECT_TRUE(dlls.empty());
}
