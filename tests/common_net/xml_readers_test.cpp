// The base library's XML readers: service URLs, drive keys, control and option lists.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "CUser.h"
#include "DriveKeyConfig.h"
#include "ScrambledConfig.h"
#include "UrlService.h"
#include "XmlConfig.h"
#include "kova_test/support.h"
#include "xml_file.h"

namespace {
std::string put(const std::string& name, const std::string& text) {
  std::string p = kova_test::root() + "/" + name;
  kova_test::write_file(p, text);
  return p;
}
}  // namespace

TEST(UrlService, ServicesByFirstAttributeFirstOneWinsTextsInAnsi) {
  std::string p = put("urlService.xml",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><services>"
                      "<service name=\"QueryCert\"><type>remote</type><url>/vane/QueryCert.asp</url>"
                      "<desc>\xe8\xaf\x81\xe4\xb9\xa6</desc><other>x</other></service>"
                      "<item key=\"QueryCert\"><url>/second</url></item>"
                      "<svc id=\"Local\"><url>http://127.0.0.1/</url></svc><noname><url>u</url></noname></services>");
  std::map<std::string, UrlServiceInfo> m;
  ASSERT_EQ(LoadUrlService(p, m), 0);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m["QueryCert"].url, "/vane/QueryCert.asp");
  EXPECT_EQ(m["QueryCert"].type, "remote");
  EXPECT_EQ(m["QueryCert"].desc, "\xd6\xa4\xca\xe9");  // 证书 in GBK
  EXPECT_TRUE(m["Local"].exdata.empty());
  EXPECT_EQ(LoadUrlService(put("empty.xml", "<r/>"), m), 0);
  EXPECT_EQ(LoadUrlService(put("bad.xml", "<r><a>"), m), -1);
  EXPECT_EQ(LoadUrlService(kova_test::root() + "/missing.xml", m), -1);

  // The scrambled list is read through a plain copy.
  std::string plain = "<s><a n=\"X\"><url>/x</url></a></s>";
  std::string scrambled;
  for (char c : plain) scrambled += static_cast<char>(ScrambleByte(static_cast<unsigned char>(c)));
  std::map<std::string, UrlServiceInfo> m2;
  ASSERT_EQ(LoadUrlServiceScrambled(put("urlConfig.dax", scrambled), m2), 0);
  EXPECT_EQ(m2["X"].url, "/x");

  UiStrings s;
  s.about_outer_version = "kept";
  ASSERT_EQ(LoadUiStrings(put("strings.xml", "<strings><cert_btn_check>A</cert_btn_check>"
                                             "<cert_check_resulut_text>B</cert_check_resulut_text>"
                                             "<cert_btn_check>C</cert_btn_check><Cert_btn_recheck>D</Cert_btn_recheck>"
                                             "</strings>"),
                          s),
            0);
  EXPECT_EQ(s.cert_btn_check, "C");
  EXPECT_EQ(s.cert_check_resulut_text, "B");
  EXPECT_TRUE(s.cert_btn_recheck.empty());
  EXPECT_EQ(s.about_outer_version, "kept");
}

TEST(DriveKey, RecordsByPositionUnderTheHeader) {
  const std::string model =
      "<key><v n=\"id\" v=\"%s\"/><v n=\"drv\" v=\"GM3000.exe\"/><v n=\"ver\" v=\"1.0\"/>"
      "<v n=\"vid\" v=\"vid_055c\"/><v n=\"pid\" v=\"pid_e618\"/><v n=\"proc\" v=\"mon.exe\"/><v n=\"x\" v=\"7th\"/></key>";
  auto with_id = [&](const char* id) {
    std::string m = model;
    m.replace(m.find("%s"), 2, id);
    return m;
  };
  std::string p = put("drivekeyConfig.xml", "<config><other/><drivekeys><head value=\"H1\"/>" + with_id("1") +
                                                with_id("2") + "</drivekeys><drivekeys><head value=\"H2\"/></drivekeys></config>");
  std::vector<TAG_KEY_DRV_INFO> list(1);
  CUser u;
  ASSERT_EQ(ReadDriveKeyConfig(&list, u.AnsiToWide(p.c_str())), 3);
  EXPECT_EQ(std::wstring(list[1].HeaderValue), L"H1");
  EXPECT_EQ(std::wstring(list[2].DriverId), L"2");
  EXPECT_EQ(std::wstring(list[1].PidVid), L"vid_055c&pid_e618");
  EXPECT_EQ(std::wstring(list[1].DriverName), L"GM3000.exe");
  EXPECT_EQ(std::wstring(list[1].ProcessName), L"mon.exe");

  std::vector<TAG_KEY_DRV_INFO> l2;
  std::string one_attr = "<drivekeys><head value=\"H\"/>" + with_id("1") +
                         "<key><a v=\"1\"/><a v=\"2\"/><a v=\"3\"/><a v=\"4\"/><a v=\"5\"/><a v=\"6\"/></key></drivekeys>";
  EXPECT_EQ(ReadDriveKeyConfig(&l2, u.AnsiToWide(put("d2.xml", one_attr).c_str())), 0);
  EXPECT_EQ(l2.size(), 1u);  // records before the incomplete one stay
  EXPECT_EQ(ReadDriveKeyConfig(&l2, u.AnsiToWide(put("d3.xml", "<DriveKeys><h v=\"1\"/></DriveKeys>").c_str())), 0);
  EXPECT_EQ(ReadDriveKeyConfig(&l2, L"/no/such.xml"), 0);
}

TEST(XmlConfig, ControlListLookupAndRewrite) {
  std::string p = put("controlConfig.xml",
                      "<config><controls>"
                      "<control name=\"a.ocx\"><info id=\"1\" edition=\"1.0\" progID=\"A.B\"/><more id=\"9\" url=\"u\"/></control>"
                      "<control name=\"b.ocx\"><info edition=\"2.0\" appType=\"IE\"/></control>"
                      "</controls></config>");
  XmlConfig x;
  ASSERT_TRUE(x.LoadControls(p));
  ASSERT_TRUE(x.LoadControls(p));
  auto list = x.GetControlList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "9");  // the later child wins
  EXPECT_EQ(list[0].progID, "A.B");
  EXPECT_EQ(list[0].state, 1);
  EXPECT_EQ(list[1].name, "b.ocx");
  EXPECT_EQ(list[1].firstName, "a.ocx");

  tagOCXControlInfo rec;
  rec.appName = "keep";
  EXPECT_FALSE(x.GetControl(p, "c.ocx", &rec));
  EXPECT_EQ(rec.appName, "keep");
  ASSERT_TRUE(x.GetControl(p, "b.ocx", &rec));
  EXPECT_EQ(rec.edition, "2.0");
  EXPECT_EQ(rec.appName, "keep");

  rec.edition = "3.5";
  EXPECT_TRUE(x.UpdateControl(p.c_str(), &rec, "edition"));
  std::string before = kova_test::read_file(p);
  EXPECT_FALSE(x.UpdateControl(p.c_str(), &rec, "url"));
  EXPECT_EQ(kova_test::read_file(p), before);
  tagOCXControlInfo again;
  ASSERT_TRUE(x.GetControl(p, "b.ocx", &again));
  EXPECT_EQ(again.edition, "3.5");
  EXPECT_EQ(x.SetElementAttr(p.c_str(), "control", "name", "a.ocx", "nosuch", "v"), 1);
  EXPECT_FALSE(x.LoadControls(put("c2.xml", "<controls><control/></controls>")));
  EXPECT_TRUE(x.GetControlList().empty());
}

TEST(XmlConfig, UnitAndOptionListsAppend) {
  XmlConfig x;
  std::string ous = put("ouConfig.xml",
                        "<r><ous><h name=\"units\"/><ou><a n=\"1\" v=\"a1\"/><a n=\"2\" v=\"a2\"/><a n=\"3\" v=\"a3\"/>"
                        "<a n=\"4\" v=\"a4\"/></ou><ou><a n=\"1\" v=\"b1\"/><a n=\"2\" v=\"b2\"/><a n=\"3\" v=\"b3\"/></ou></ous></r>");
  EXPECT_FALSE(x.LoadOus(ous));
  EXPECT_FALSE(x.LoadOus(ous));
  ASSERT_EQ(x.GetOuList().size(), 2u);
  EXPECT_EQ(x.GetOuList()[0].listName, "units");
  EXPECT_EQ(x.GetOuList()[0].value4, "a4");

  std::string opts = put("ieoptions.xml",
                         "<options><g name=\"zone\"/><o><a n=\"r\" v=\"HKCU\"/><a n=\"k\" v=\"K\"/><a n=\"t\" v=\"dword\"/>"
                         "<a n=\"v\" v=\"1200\"/><a n=\"y\" v=\"0\"/><a n=\"d\" v=\"desc\"/></o></options>");
  EXPECT_TRUE(x.LoadOptions(opts));
  ASSERT_EQ(x.GetOptionList().size(), 1u);
  OptionInfo o = x.GetOptionList()[0];
  EXPECT_EQ(o.group, "zone");
  EXPECT_EQ(o.kind, "dword");
  EXPECT_EQ(o.valueName, "1200");
  EXPECT_EQ(o.description, "desc");
  EXPECT_FALSE(x.LoadOptions(put("o2.xml", "<options><g/></options>")));
}

// A file without a byte-order mark whose declaration says UTF-8 and whose
// last bytes start a multi-byte sequence: TinyXML steps over the sequence by
// the length its first byte announces, past the text's end. Every loader of
// the base library refuses such a file; the same sequence whole loads.
TEST(XmlFile, TextsEndingInAStartedSequenceAreRefusedByEveryLoader) {
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const std::string cut[] = {"<a>x&\xF4", "<a>x&\xE4\xB8", "<a>\xC3", "<a b=\"\xF0\x9F\x98", "<\xF4",
                             "<a>x</\xE4", "<a><!--\xF0", "<a><![CDATA[\xE4", "<a>&#\xF4", "<a x\xEF"};
  for (const std::string& tail : cut) {
    const std::string text = head + tail;
    TiXmlDocument doc;
    EXPECT_FALSE(kova::parse_xml(doc, text)) << tail;
    const std::string p = put("controlConfig.xml", text);
    EXPECT_FALSE(kova::load_xml(doc, p)) << tail;
    XmlConfig config;
    EXPECT_FALSE(config.LoadControls(p)) << tail;
    std::map<std::string, UrlServiceInfo> m;
    EXPECT_EQ(LoadUrlService(p, m), -1) << tail;
  }
  TiXmlDocument doc;
  ASSERT_TRUE(kova::load_xml(doc, put("whole.xml", head + "<a b=\"\xF0\x9F\x98\x80\">x&amp;\xE4\xB8\xAD</a>\r\n")));
  EXPECT_STREQ(doc.RootElement()->GetText(), "x&\xE4\xB8\xAD");
  EXPECT_STREQ(doc.RootElement()->Attribute("b"), "\xF0\x9F\x98\x80");
}

// What the loader hands TinyXML, placed right before a page that may not be
// read: every text that ends in the first bytes of a sequence parses without
// touching that page (a child process, so that a stray read ends only it).
TEST(XmlFile, TheParsedTextKeepsTinyXmlsLongestStepInsideIt) {
  const long page = sysconf(_SC_PAGESIZE);
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a b=\"x\" c='y'><!-- c --><![CDATA[z]]><d>t&amp;&#x41;&lt;</d><e/></a>";
  std::vector<std::string> texts;
  for (size_t cut = 0; cut <= doc.size(); ++cut)
    for (const char* lead : {"\xC3", "\xE4", "\xE4\xB8", "\xF0", "\xF4\x80\x80", "\xFC"}) texts.push_back(doc.substr(0, cut) + lead);
  EXPECT_EXIT(
      {
        char* area = static_cast<char*>(
            mmap(nullptr, 2 * static_cast<size_t>(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (area == MAP_FAILED || mprotect(area + page, static_cast<size_t>(page), PROT_NONE) != 0) std::_Exit(2);
        for (const std::string& t : texts) {
          const std::string given = kova::xml_parse_text(t);
          char* at = area + page - given.size();
          std::memcpy(at, given.data(), given.size());
          TiXmlDocument d;
          d.Parse(at, nullptr, TIXML_DEFAULT_ENCODING);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
