#include "pack/address.hpp"

#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "temp_dir.hpp"

namespace talven::pack {
namespace {

using testing::ScopedEnv;

net::Url url(std::string_view text) {
  auto parsed = net::Url::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return *parsed;
}

TEST(PackUrl, UnsetGivesTheBuiltInDefault) {
  ScopedEnv env("TALVEN_PACK_URL", std::nullopt);
  auto got = pack_url();
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->href(), url(build::pack_url_default).href());
  EXPECT_EQ(got->scheme(), "https");
  EXPECT_EQ(got->path(), "/pack.toml");
}

TEST(PackUrl, SetValueIsUsedUnchanged) {
  ScopedEnv env("TALVEN_PACK_URL", "http://127.0.0.1:8080/some/pack.toml?x=1");
  auto got = pack_url();
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->href(), "http://127.0.0.1:8080/some/pack.toml?x=1");
}

TEST(PackUrl, NotUnicodeFallsBackToTheDefault) {
#ifdef _WIN32
  ScopedEnv env("TALVEN_PACK_URL", std::wstring(L"http://h/\xD800.toml"));  // a lone surrogate
#else
  ScopedEnv env("TALVEN_PACK_URL", std::string("http://h/\xff\xfe.toml"));
#endif
  auto got = pack_url();
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->href(), url(build::pack_url_default).href());
}

TEST(PackUrl, InvalidValuesNameTheTextAndTheParserCause) {
  struct Case {
    std::string value;
    std::string message;
  };
  const Case cases[] = {
      {"", "Ungültige Modpack-Adresse : relative URL without a base"},
      {"pack.toml", "Ungültige Modpack-Adresse pack.toml: relative URL without a base"},
      // Not trimmed: the blank is part of the text shown.
      {" pack.toml", "Ungültige Modpack-Adresse  pack.toml: relative URL without a base"},
      {"https://host:99999/pack.toml",
       "Ungültige Modpack-Adresse https://host:99999/pack.toml: invalid port number"},
      {"https://:443/pack.toml", "Ungültige Modpack-Adresse https://:443/pack.toml: empty host"},
  };
  for (const auto& c : cases) {
    ScopedEnv env("TALVEN_PACK_URL", c.value);
    auto got = pack_url();
    ASSERT_FALSE(got.has_value()) << c.value;
    EXPECT_EQ(got.error(), c.message);
  }
}

TEST(PackUrl, SchemeIsNotJudgedHere) {
  ScopedEnv env("TALVEN_PACK_URL", "ftp://host/pack.toml");
  auto got = pack_url();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->href(), "ftp://host/pack.toml");
}

TEST(JoinPackUrl, ResolvesLikeALink) {
  const net::Url base = url("https://pack.example/pack/pack.toml?v=1#top");
  struct Case {
    std::string reference;
    std::string expected;
  };
  const Case cases[] = {
      {"index.toml", "https://pack.example/pack/index.toml"},
      {"mods/a.pw.toml", "https://pack.example/pack/mods/a.pw.toml"},
      {"/root.toml", "https://pack.example/root.toml"},
      {"../up/x.jar", "https://pack.example/up/x.jar"},
      {"../../../../x.jar", "https://pack.example/x.jar"},
      {"./a/./b/../c.jar", "https://pack.example/pack/a/c.jar"},
      {"x.jar?q=2#f", "https://pack.example/pack/x.jar?q=2#f"},
      {"config/b c/ä.txt", "https://pack.example/pack/config/b%20c/%C3%A4.txt"},
      {"https://cdn.other.example/files/m.jar", "https://cdn.other.example/files/m.jar"},
      {"//mirror.example/m.jar", "https://mirror.example/m.jar"},
      {"mods\\a.jar", "https://pack.example/pack/mods/a.jar"},
  };
  for (const auto& c : cases) {
    auto got = join_pack_url(base, c.reference);
    ASSERT_TRUE(got.has_value()) << c.reference << ": " << got.error();
    EXPECT_EQ(got->href(), c.expected) << c.reference;
  }
}

TEST(JoinPackUrl, FailuresNameTheReferenceAndTheParserCause) {
  const net::Url base = url("https://pack.example/pack/pack.toml");
  struct Case {
    std::string reference;
    std::string message;
  };
  const Case cases[] = {
      {"https://host:70000/x",
       "Ungültiger Pfad https://host:70000/x im Modpack: invalid port number"},
      {"http://[::1/x", "Ungültiger Pfad http://[::1/x im Modpack: invalid IPv6 address"},
      {"https://a b/x", "Ungültiger Pfad https://a b/x im Modpack: invalid domain character"},
  };
  for (const auto& c : cases) {
    auto got = join_pack_url(base, c.reference);
    ASSERT_FALSE(got.has_value()) << c.reference;
    EXPECT_EQ(got.error(), c.message);
  }
}

TEST(CheckedRelPath, AcceptsPlainNamesUnchanged) {
  for (std::string_view path :
       {"mods/a.jar", "config/b c/ä.txt", "a", ".cache/z", "mods/a..b.jar", "sp ace/ lead/x",
        // Near the names Windows keeps for devices, but none of them.
        "CONFIG/x", "config/con1.txt", "console.log", "mods/aux-lib.jar", "nullify/x", "com10.txt",
        "COM", "prn_driver", "x.con", "LPT\xC2\xB9x", "COM\xC2\xB4", "~$tmp", "a'b#c%d", "CONIN",
        "conout", "CONIN$x", "xCONOUT$", "CONERR$", "con$",
        // Near the form of a short name, but longer than one, or with no letter or digit after
        // the "~".
        "config/LongConfig~1.toml", "mods/LONGCO~1.JARS", "a~b.c.d", "backup~", "file~.txt",
        "~$doc.txt", "x~ 1.txt"}) {
    auto got = checked_rel_path(path);
    ASSERT_TRUE(got.has_value()) << path;
    EXPECT_EQ(*got, path);
  }
}

TEST(CheckedRelPath, RefusesAnythingThatCouldLeaveTheFolder) {
  for (std::string_view path :
       {"", "/", "/mods/a.jar", "mods/", "mods//a.jar", "./a.jar", "mods/../a.jar", "..", ".",
        "a/.", "C:/x", "mods\\a.jar", "a:b", "..\\..\\x", "mods/..", "//server/share"}) {
    auto got = checked_rel_path(path);
    ASSERT_FALSE(got.has_value()) << path;
    EXPECT_EQ(got.error(), "Das Modpack enthält einen unzulässigen Pfad: " + std::string(path));
  }
}

// Windows drops trailing dots and blanks from a name (".. " becomes ".."), refuses some
// characters and opens a device for the names below in every folder, so a pack path holding
// such a name would leave the game folder or land on another file there; a name in the form of
// a short (8.3) name is another spelling of a file there. They are refused on every system alike.
TEST(CheckedRelPath, RefusesNamesWindowsWouldNotKeep) {
  struct Case {
    std::string path;
    const char* why;
  };
  const Case cases[] = {
      {"mods/.. /a.jar", "trailing blank turns into .."},
      {".. /x", "trailing blank turns into .."},
      {"mods/... ", "dots and blank"},
      {"mods/...", "three dots shrink to nothing"},
      {"x/.../y", "three dots shrink to nothing"},
      {"mods/a.jar.", "trailing dot"},
      {"config./x", "trailing dot on a folder"},
      {"mods/a.jar ", "trailing blank"},
      {"mods /a.jar", "trailing blank on a folder"},
      {"CON", "device"},
      {"config/con", "device, any case"},
      {"mods/nul.txt", "device with an extension"},
      {"mods/Nul.tar.gz", "device with two extensions"},
      {"aux/x", "device as a folder"},
      {"prn.log", "device"},
      {"NUL .txt", "device with blanks before the extension"},
      {"logs/com1", "serial port"},
      {"COM9.txt", "serial port"},
      {"lpt1", "printer port"},
      {"mods/LpT9.jar", "printer port"},
      {"COM0", "serial port zero"},
      {"config/com0.cfg", "serial port zero with an extension"},
      {"Lpt0/x", "printer port zero as a folder"},
      {"COM\xC2\xB9", "superscript one"},
      {"lpt\xC2\xB2.txt", "superscript two"},
      {"com\xC2\xB3/x", "superscript three"},
      {"CONIN$", "console input"},
      {"mods/conout$", "console output, any case"},
      {"config/CoNiN$.txt", "console input with an extension"},
      {"CONOUT$ .log/x", "console output with blanks before the extension, as a folder"},
      {"a<b", "<"},
      {"a>b", ">"},
      {"mods/\"a\".jar", "double quote"},
      {"a|b", "|"},
      {"what?", "?"},
      {"mods/*.jar", "*"},
      {"tab\tname", "control character"},
      {"line\nbreak/x", "control character"},
      {"esc\x1b", "control character"},
      {std::string("nul\0byte", 8), "NUL byte"},
      {"config/LONGCO~1.TOM", "short name as Windows makes it"},
      {"CONFIG/LONG~CSC.TOM", "short name as Wine makes it"},
      {"config/myow~ymg.txt", "short name in small letters"},
      {"CONFIG~1/b.toml", "short name of a folder"},
      {"mods/LO1A2B~1", "short name without an extension"},
      {"~HTC.HTA", "short name of a name starting with a dot"},
      {"\xC3\x84PFEL~1.TXT", "short name keeping a letter beyond ASCII"},
  };
  for (const auto& c : cases) {
    auto got = checked_rel_path(c.path);
    ASSERT_FALSE(got.has_value()) << c.why << ": " << c.path;
    EXPECT_EQ(got.error(), "Das Modpack enthält einen unzulässigen Pfad: " + c.path) << c.why;
  }
}

}  // namespace
}  // namespace talven::pack
