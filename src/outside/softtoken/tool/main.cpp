// softtoken: makes and changes software USB keys under $KOVA_ROOT/tokens.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/codepage.h"
#include "host/extras.h"
#include "host/registry.h"
#include "host/setupapi.h"
#include <openssl/pem.h>

#include "softtoken/keys.h"
#include "softtoken/middleware.h"
#include "softtoken/token.h"

#include "host/files.h"

namespace {
using Args = std::vector<std::string>;

const char* kUsage =
    "usage: softtoken COMMAND ...\n"
    "  create SERIAL [--name N] [--label L] [--vid HEX --pid HEX] [--hid] [--app A]\n"
    "         [--user-pin P] [--so-pin P] [--retries N] [--dev-key HEX32]\n"
    "  container SERIAL NAME --type rsa|sm2 [--app A]       new signing and encryption key pairs\n"
    "  issue SERIAL CONTAINER --subject \"CN=..,O=..,2.5.4.31=..\" [--app A] [--days N]\n"
    "         [--not-before-days N] [--only sign|enc] [--sig sha1|sha256|sm3]\n"
    "         [--issuer-cn NAME]                              issuer name CN=NAME (signed by the test CA)\n"
    "                                                        certificates from the test CA\n"
    "  set-pin SERIAL user|so NEWPIN [--app A] [--retries N]\n"
    "  file SERIAL NAME CONTENT [--app A]\n"
    "  plug SERIAL | unplug SERIAL | replug SERIAL | delete SERIAL | list | show SERIAL\n"
    "  register-csp \"CSP NAME\" LIBRARY_PATH [--value \"SKFImage Path\"]\n"
    "  register-all STAGE_DIR [--mf-seed HEX32] [--df-key HEX16]\n"
    "         the vendors' CSP names of the suite, and the HD cards' authentication keys\n"
    "  ca-cert rsa|sm2 OUT.pem                                the test CA's certificate\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Positional arguments and --options (an option takes the next argument,
// except the flags listed).
struct Cmd {
  Args pos;
  std::map<std::string, std::string> opt;
  bool has(const char* k) const { return opt.count(k) > 0; }
  std::string get(const char* k, const std::string& dflt = "") const {
    auto it = opt.find(k);
    return it == opt.end() ? dflt : it->second;
  }
};
Cmd parse(const Args& a) {
  Cmd c;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].rfind("--", 0) == 0) {
      const std::string k = a[i].substr(2);
      if (k == "hid") c.opt[k] = "1";
      else if (i + 1 < a.size()) c.opt[k] = a[++i];
      else c.opt[k] = "";
    } else {
      c.pos.push_back(a[i]);
    }
  }
  return c;
}

int fail(const char* fmt, const std::string& what) {
  std::fprintf(stderr, "softtoken: ");
  std::fprintf(stderr, fmt, what.c_str());
  std::fprintf(stderr, "\n");
  return 1;
}

std::uint16_t hex16(const std::string& s, std::uint16_t dflt) {
  if (s.empty()) return dflt;
  std::string t = s;
  if (t.rfind("vid_", 0) == 0 || t.rfind("pid_", 0) == 0 || t.rfind("0x", 0) == 0) t = t.substr(t[1] == 'x' ? 2 : 4);
  return static_cast<std::uint16_t>(std::strtoul(t.c_str(), nullptr, 16));
}

int cmd_create(const Cmd& c) {
  if (c.pos.size() != 1) return usage();
  softtoken::Token t;
  t.serial = c.pos[0];
  if (!softtoken::valid_serial(t.serial)) return fail("bad serial %s (letters, digits, '_', '-', '.')", t.serial);
  softtoken::Token old;
  if (softtoken::load(t.serial, &old)) return fail("token %s exists", t.serial);
  t.name = c.get("name", t.serial);
  t.label = c.get("label", t.serial);
  t.vid = hex16(c.get("vid"), 0x055c);
  t.pid = hex16(c.get("pid"), 0xe618);
  t.hid = c.has("hid");
  t.dev_auth_key = c.get("dev-key", "31323334353637383132333435363738");
  if (softtoken::from_hex(t.dev_auth_key).size() != 16) return fail("bad device key %s", t.dev_auth_key);
  const int retries = std::atoi(c.get("retries", "10").c_str());
  softtoken::App app;
  app.name = c.get("app", "KOVA_APP");
  app.user_pin = softtoken::make_pin(c.get("user-pin", "12345678"), retries, !c.has("user-pin"));
  app.so_pin = softtoken::make_pin(c.get("so-pin", "88888888"), retries, !c.has("so-pin"));
  app.create_file_rights = 0x10;
  t.apps.push_back(std::move(app));
  return softtoken::save(t) ? 0 : fail("cannot write token %s", t.serial);
}

int cmd_container(const Cmd& c) {
  if (c.pos.size() != 2 || !c.has("type")) return usage();
  const std::string type = c.get("type");
  if (type != "rsa" && type != "sm2") return usage();
  const int kind = type == "rsa" ? 1 : 2;
  auto sign = softtoken::generate_key(kind), enc = softtoken::generate_key(kind);
  if (!sign || !enc) return fail("key generation failed%s", "");
  const std::string app_name = c.get("app", "KOVA_APP");
  bool ok = softtoken::update(c.pos[0], [&](softtoken::Token& t) {
    softtoken::App* a = t.app(app_name);
    if (!a) return false;
    softtoken::Container* sc = a->container(c.pos[1]);
    if (!sc) {
      a->containers.push_back({});
      sc = &a->containers.back();
      sc->name = c.pos[1];
    }
    sc->type = kind;
    sc->sign_key = softtoken::private_pem(sign.get());
    sc->enc_key = softtoken::private_pem(enc.get());
    sc->sign_cert.clear();
    sc->enc_cert.clear();
    return true;
  });
  return ok ? 0 : fail("no token or application for %s", c.pos[0]);
}

// "CN=Li,O=Kova,2.5.4.31=91110000" (a comma inside a value is written "\,").
bool parse_subject(const std::string& s, std::vector<softtoken::NameEntry>* out) {
  std::string cur;
  std::vector<std::string> parts;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) cur += s[++i];
    else if (s[i] == ',') parts.push_back(cur), cur.clear();
    else cur += s[i];
  }
  parts.push_back(cur);
  for (auto& p : parts) {
    size_t b = p.find_first_not_of(' ');
    if (b == std::string::npos) continue;
    p = p.substr(b);
    const size_t eq = p.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    out->push_back({p.substr(0, eq), p.substr(eq + 1)});
  }
  return !out->empty();
}

int cmd_issue(const Cmd& c) {
  if (c.pos.size() != 2 || !c.has("subject")) return usage();
  softtoken::IssueRequest req;
  if (!parse_subject(c.get("subject"), &req.subject)) return fail("bad subject %s", c.get("subject"));
  req.days = std::atoi(c.get("days", "365").c_str());
  req.not_before_days = std::atoi(c.get("not-before-days", "-1").c_str());
  req.signature = c.get("sig");
  req.issuer_cn = c.get("issuer-cn");
  if (!req.signature.empty() && req.signature != "sha1" && req.signature != "sha256" && req.signature != "sm3")
    return fail("bad --sig %s", req.signature.c_str());
  const std::string only = c.get("only");
  const std::string app_name = c.get("app", "KOVA_APP");
  softtoken::Token t;
  if (!softtoken::load(c.pos[0], &t)) return fail("no token %s", c.pos[0]);
  softtoken::App* a = t.app(app_name);
  softtoken::Container* sc = a ? a->container(c.pos[1]) : nullptr;
  if (!sc) return fail("no container %s", c.pos[1]);
  std::string sign_der, enc_der;
  if (only != "enc") {
    auto k = softtoken::key_from_pem(sc->sign_key);
    req.signing = true;
    sign_der = k ? softtoken::issue_cert(k.get(), req) : "";
    if (sign_der.empty()) return fail("cannot issue the signing certificate of %s", c.pos[1]);
  }
  if (only != "sign") {
    auto k = softtoken::key_from_pem(sc->enc_key);
    req.signing = false;
    req.serial = 0;
    enc_der = k ? softtoken::issue_cert(k.get(), req) : "";
    if (enc_der.empty()) return fail("cannot issue the encryption certificate of %s", c.pos[1]);
  }
  bool ok = softtoken::update(c.pos[0], [&](softtoken::Token& tt) {
    softtoken::App* aa = tt.app(app_name);
    softtoken::Container* cc = aa ? aa->container(c.pos[1]) : nullptr;
    if (!cc) return false;
    if (!sign_der.empty()) cc->sign_cert = sign_der;
    if (!enc_der.empty()) cc->enc_cert = enc_der;
    return true;
  });
  return ok ? 0 : fail("cannot write token %s", c.pos[0]);
}

int cmd_set_pin(const Cmd& c) {
  if (c.pos.size() != 3 || (c.pos[1] != "user" && c.pos[1] != "so")) return usage();
  const std::string app_name = c.get("app", "KOVA_APP");
  bool ok = softtoken::update(c.pos[0], [&](softtoken::Token& t) {
    softtoken::App* a = t.app(app_name);
    if (!a) return false;
    softtoken::Pin& p = c.pos[1] == "user" ? a->user_pin : a->so_pin;
    p = softtoken::make_pin(c.pos[2], std::atoi(c.get("retries", std::to_string(p.max_retries)).c_str()));
    return true;
  });
  return ok ? 0 : fail("no token or application for %s", c.pos[0]);
}

int cmd_file(const Cmd& c) {
  if (c.pos.size() != 3) return usage();
  const std::string app_name = c.get("app", "KOVA_APP");
  bool ok = softtoken::update(c.pos[0], [&](softtoken::Token& t) {
    softtoken::App* a = t.app(app_name);
    if (!a) return false;
    softtoken::File* f = a->file(c.pos[1]);
    if (!f) {
      a->files.push_back({});
      f = &a->files.back();
      f->name = c.pos[1];
    }
    f->data = c.pos[2];
    return true;
  });
  return ok ? 0 : fail("no token or application for %s", c.pos[0]);
}

int cmd_plug(const Cmd& c, bool plug) {
  if (c.pos.size() != 1) return usage();
  softtoken::Token t;
  if (!softtoken::load(c.pos[0], &t)) return fail("no token %s", c.pos[0]);
  const std::wstring serial = host::from_utf8(t.serial);
  const bool ok = plug ? host::usb_plug(t.vid, t.pid, serial, t.hid) : host::usb_unplug(t.vid, t.pid, serial);
  if (!ok) return fail(plug ? "cannot plug %s" : "%s is not plugged", t.serial);
  if (!(plug ? softtoken::publish_certs(t) : softtoken::withdraw_certs(t)))
    return fail("cannot update the certificate store for %s", t.serial);
  return 0;
}

// Pulled out where it is plugged, then plugged in again, in one run: for a
// machine where no program watches the keys yet (one may not see a pull as
// short as this).
int cmd_replug(const Cmd& c) {
  if (c.pos.size() != 1) return usage();
  softtoken::Token t;
  if (!softtoken::load(c.pos[0], &t)) return fail("no token %s", c.pos[0]);
  const std::wstring serial = host::from_utf8(t.serial);
  if (softtoken::is_present(t) && (!host::usb_unplug(t.vid, t.pid, serial) || !softtoken::withdraw_certs(t)))
    return fail("cannot pull %s out", t.serial);
  if (!host::usb_plug(t.vid, t.pid, serial, t.hid)) return fail("cannot plug %s", t.serial);
  if (!softtoken::publish_certs(t)) return fail("cannot update the certificate store for %s", t.serial);
  return 0;
}

int cmd_list(const Cmd& c, bool one) {
  if (one ? c.pos.size() != 1 : !c.pos.empty()) return usage();
  for (const auto& s : one ? c.pos : softtoken::list_serials()) {
    softtoken::Token t;
    if (!softtoken::load(s, &t)) return fail("no token %s", s);
    std::printf("%s name=%s vid_%04x&pid_%04x %s\n", t.serial.c_str(), t.name.c_str(), t.vid, t.pid,
                softtoken::is_present(t) ? "plugged" : "unplugged");
    if (!one) continue;
    for (const auto& a : t.apps) {
      std::printf("  application %s user PIN %d/%d so PIN %d/%d\n", a.name.c_str(), a.user_pin.retries_left,
                  a.user_pin.max_retries, a.so_pin.retries_left, a.so_pin.max_retries);
      for (const auto& ct : a.containers)
        std::printf("    container %s %s sign cert %zu bytes, enc cert %zu bytes\n", ct.name.c_str(),
                    ct.type == 1 ? "RSA" : ct.type == 2 ? "SM2" : "empty", ct.sign_cert.size(), ct.enc_cert.size());
      for (const auto& f : a.files) std::printf("    file %s %zu bytes\n", f.name.c_str(), f.data.size());
    }
  }
  return 0;
}

std::wstring windows_form(const std::string& unix_path) {
  return host::windows_path(unix_path);
}

// The CSP's provider key, in both registry views, as a vendor's installer leaves it.
bool register_csp(const std::string& csp, const std::string& library, const std::string& value) {
  const std::wstring key = L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\" + host::to_wide(csp);
  const std::wstring path = windows_form(library);
  for (REGSAM view : {static_cast<REGSAM>(KEY_WOW64_32KEY), static_cast<REGSAM>(KEY_WOW64_64KEY)}) {
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, &k, nullptr) !=
        ERROR_SUCCESS)
      return false;
    const std::wstring name = host::from_utf8(value);
    LSTATUS rc = RegSetValueExW(k, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                                static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
    const std::wstring tname = L"Type";
    DWORD one = 1;
    RegSetValueExW(k, tname.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS) return false;
  }
  return true;
}

// CSP names of the suite's device tables and the SKF library file each one names.
const std::pair<const char*, const char*> kCsps[] = {
    {"Longmai mToken GM3000 for KOVA CSP V1.1", "mtoken_gm3000_kova.dll"},
    {"HaiTai Cryptographic Service Provider 20438", "SKFAPI20438.dll"},
    {"HaiTai Cryptographic Service Provider 20003", "SKFAPI20003.dll"},
    {"DMWZ eSafe CSP for VarneskCA v2.0", "DMSKF_KOVA.dll"},
    {"EnterSafe ePass3003 CSP For KOVA v1.0", "ShuttleCsp11_3000GM.dll"},
    {"IdeaBank SecuKey Cryptographic Provider V1.0", "SKF_IB.dll"},
    {"ExcelSecu CSP for KOVA V5.0", "EsecuSKF.dll"},
    {"ArgusKey SKF CSP v1.0", "XA.dll"},
};

int cmd_register(const Cmd& c) {
  if (c.pos.size() != 2) return usage();
  return register_csp(c.pos[0], c.pos[1], c.get("value", "SKFImage Path")) ? 0 : fail("cannot register %s", c.pos[0]);
}

// The external-authentication keys the HD cards are personalised with; the
// key-interface library reads the same settings.
bool set_card_keys(const std::string& mf_seed, const std::string& df_key) {
  for (REGSAM view : {static_cast<REGSAM>(KEY_WOW64_32KEY), static_cast<REGSAM>(KEY_WOW64_64KEY)}) {
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KOVA\\HSIC_QN_C020_API", 0, nullptr, 0, KEY_WRITE | view, nullptr,
                        &k, nullptr) != ERROR_SUCCESS)
      return false;
    bool ok = true;
    for (const auto& [name, value] : {std::pair<const wchar_t*, std::string>{L"MFSeed", mf_seed}, {L"DFKey", df_key}}) {
      const std::wstring v = host::from_utf8(value);
      ok = ok && RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                                static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }
    RegCloseKey(k);
    if (!ok) return false;
  }
  return true;
}

int cmd_register_all(const Cmd& c) {
  if (c.pos.size() != 1) return usage();
  for (const auto& [csp, lib] : kCsps)
    if (!register_csp(csp, c.pos[0] + "/" + lib, "SKFImage Path")) return fail("cannot register %s", csp);
  if (!set_card_keys(c.get("mf-seed", "4B4F56412D485349432D4D462D534545"), c.get("df-key", "4B4F56412D444621")))
    return fail("cannot write the card settings%s", "");
  return 0;
}

int cmd_ca_cert(const Cmd& c) {
  if (c.pos.size() != 2 || (c.pos[0] != "rsa" && c.pos[0] != "sm2")) return usage();
  softtoken::Pkey k;
  softtoken::Cert x;
  if (!softtoken::test_ca(c.pos[0] == "sm2", &k, &x)) return fail("no test CA%s", "");
  FILE* f = std::fopen(c.pos[1].c_str(), "w");
  if (!f) return fail("cannot write %s", c.pos[1]);
  PEM_write_X509(f, x.get());
  std::fclose(f);
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string cmd = argv[1];
  const Cmd c = parse(Args(argv + 2, argv + argc));
  if (cmd == "create") return cmd_create(c);
  if (cmd == "container") return cmd_container(c);
  if (cmd == "issue") return cmd_issue(c);
  if (cmd == "set-pin") return cmd_set_pin(c);
  if (cmd == "file") return cmd_file(c);
  if (cmd == "plug") return cmd_plug(c, true);
  if (cmd == "unplug") return cmd_plug(c, false);
  if (cmd == "replug") return cmd_replug(c);
  if (cmd == "delete") return c.pos.size() == 1 && softtoken::remove_token(c.pos[0]) ? 0 : fail("no token %s", c.pos.empty() ? "" : c.pos[0]);
  if (cmd == "list") return cmd_list(c, false);
  if (cmd == "show") return cmd_list(c, true);
  if (cmd == "register-csp") return cmd_register(c);
  if (cmd == "register-all") return cmd_register_all(c);
  if (cmd == "ca-cert") return cmd_ca_cert(c);
  return usage();
}
