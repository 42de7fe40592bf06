#include "core/state.hpp"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "platform/files.hpp"
#include "temp_dir.hpp"

namespace talven {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

Settings settings_from_file(const std::string& bytes) {
  TempDir tmp;
  write_file(tmp / "settings.json", bytes);
  return read_json<Settings>(tmp / "settings.json");
}

Installed installed_from_file(const std::string& bytes) {
  TempDir tmp;
  write_file(tmp / "installed.json", bytes);
  return read_json<Installed>(tmp / "installed.json");
}

const Settings default_settings{};

TEST(SettingsFile, MissingFileGivesDefaults) {
  TempDir tmp;
  const Settings s = read_json<Settings>(tmp / "settings.json");
  EXPECT_EQ(s.ram_gb, 4u);
  EXPECT_TRUE(s.optional.empty());
  EXPECT_FALSE(std::filesystem::exists(tmp / "settings.json"));
}

TEST(SettingsFile, ReadableForms) {
  struct Case {
    const char* file;
    std::uint32_t ram_gb;
    std::map<std::string, bool> optional;
  };
  const Case cases[] = {
      {"{}", 4, {}},
      {R"({"ram_gb": 64})", 64, {}},  // reading never clamps
      {"[8]", 8, {}},
      {"[]", 4, {}},
      {R"([6, {"x": false}])", 6, {{"x", false}}},
      {R"({"optional": {"b": true, "a": false}, "ram_gb": 0})", 0, {{"a", false}, {"b", true}}},
      {R"({"ram_gb": 4294967295})", 4294967295u, {}},
      {R"({"ram_gb": -0})", 0, {}},
      {R"({"optional": {"x": true, "x": false}})", 4, {{"x", false}}},  // later key wins
      {R"({"unknown": [1, {"deep": null}], "ram_gb": 3, "unknown": 1})", 3, {}},
      {" \t\r\n{\"ram_gb\": 5}\n\r\t ", 5, {}},
  };
  for (const auto& c : cases) {
    const Settings s = settings_from_file(c.file);
    EXPECT_EQ(s.ram_gb, c.ram_gb) << c.file;
    EXPECT_EQ(s.optional, c.optional) << c.file;
  }
}

TEST(SettingsFile, AnyFaultGivesTheWholeDefault) {
  const std::string files[] = {
      R"({"ram_gb": -1, "optional": {"x": true}})",
      R"({"ram_gb": 8.5, "optional": {"x": true}})",
      R"({"ram_gb": 8.0})",
      R"({"ram_gb": 8e0})",
      R"({"ram_gb": "8", "optional": {"x": true}})",
      R"({"ram_gb": null, "optional": {"x": true}})",
      R"({"ram_gb": 4294967296})",
      R"({"ram_gb": 8, "ram_gb": 8, "optional": {"x": true}})",
      R"({"optional": {"x": 1}})",
      R"({"optional": [], "ram_gb": 8})",
      R"([8, {}, 1])",
      "\xEF\xBB\xBF{\"ram_gb\": 8}",
      "",
      "   ",
      R"({"ram_gb": 8} x)",
      R"({"ram_gb": 8}{})",
      std::string("{\"ram_gb\": 8}\0junk", 18),  // a NUL byte does not end the text
      std::string("{\"ram_gb\": 8}\n\0", 15),
      R"({"ram_gb": 8)",
      "8",
      "null",
      "\"text\"",
      "{\"optional\": {\"\xFF\": true}, \"ram_gb\": 8}",
      std::string(100000, '['),
  };
  for (const std::string& f : files) {
    EXPECT_EQ(settings_from_file(f), default_settings) << f;
  }
}

TEST(SettingsFile, UnreadablePathGivesDefaults) {
  TempDir tmp;
  std::filesystem::create_directory(tmp / "settings.json");
  EXPECT_EQ(read_json<Settings>(tmp / "settings.json"), default_settings);
}

#ifndef _WIN32
// A state file can never stop the launcher: whatever stands in its place, reading returns the
// default at once, without waiting for a writer and without reading without end. (On Windows no
// pipe or device can take a file's place in a folder.)
TEST(SettingsFile, WhatIsNoRegularFileGivesDefaultsAtOnce) {
  TempDir tmp;
  const auto fifo = tmp / "settings.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto reading = std::async(std::launch::async, [&] { return read_json<Settings>(fifo); });
  if (reading.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // Let the stuck reader go before failing, or the test would never end.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    FAIL() << "reading a FIFO waited for a writer";
  }
  EXPECT_EQ(reading.get(), default_settings);

  // A link to an endless device, read in a child whose address space is capped, so a reader that
  // kept going ends the child instead of the machine's memory.
  TempDir zero_dir;
  std::filesystem::create_symlink("/dev/zero", zero_dir / "installed.json");
  const pid_t child = ::fork();
  if (child == 0) {
    struct rlimit limit {};
    ::getrlimit(RLIMIT_AS, &limit);
    std::ifstream status("/proc/self/status");
    std::string line;
    rlim_t mapped = 0;
    while (std::getline(status, line)) {
      if (line.starts_with("VmSize:")) mapped = std::stoull(line.substr(7)) * 1024;
    }
    limit.rlim_cur = mapped + (512u << 20);
    ::setrlimit(RLIMIT_AS, &limit);
    ::alarm(20);
    const Installed got = read_json<Installed>(zero_dir / "installed.json");
    ::_exit(got == Installed{} ? 0 : 1);
  }
  int wait_status = 0;
  ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
  ASSERT_TRUE(WIFEXITED(wait_status)) << "the reader died on the endless device";
  EXPECT_EQ(WEXITSTATUS(wait_status), 0);
}
#endif

// A file far larger than any state file the launcher writes is not read: even valid JSON in it
// gives the default.
TEST(SettingsFile, OversizedFileGivesDefaults) {
  EXPECT_EQ(settings_from_file(R"({"ram_gb": 8})" + std::string(40u << 20, ' ')), default_settings);
  EXPECT_EQ(settings_from_file(R"({"ram_gb": 8})" + std::string(1u << 20, ' ')).ram_gb, 8u);
}

TEST(SettingsFile, PrettyFormByteForByte) {
  TempDir tmp;
  const Settings s{6, {{"x", false}}};
  ASSERT_TRUE(write_json(tmp / "settings.json", s));
  EXPECT_EQ(read_file(tmp / "settings.json"),
            "{\n  \"ram_gb\": 6,\n  \"optional\": {\n    \"x\": false\n  }\n}");
  ASSERT_TRUE(write_json(tmp / "settings.json", Settings{}));
  EXPECT_EQ(read_file(tmp / "settings.json"), "{\n  \"ram_gb\": 4,\n  \"optional\": {}\n}");
}

TEST(SettingsFile, RoundTripKeepsTextsAndOrdersKeysByBytes) {
  TempDir tmp;
  const Settings s{12, {{"zeta", true}, {"Äpfel", false}, {"a\"b\\c\n\x01", true}, {"B", true}}};
  ASSERT_TRUE(write_json(tmp / "settings.json", s));
  const std::string text = read_file(tmp / "settings.json");
  EXPECT_NE(text.find("\"Äpfel\""), std::string::npos);  // non-ASCII stays UTF-8
  EXPECT_NE(text.find(R"("a\"b\\c\n\u0001")"), std::string::npos);
  EXPECT_LT(text.find("\"B\""), text.find("\"zeta\""));
  EXPECT_LT(text.find("\"zeta\""), text.find("\"Äpfel\""));
  EXPECT_EQ(read_json<Settings>(tmp / "settings.json"), s);
}

TEST(SettingsJson, CompactReply) {
  EXPECT_EQ(Settings{}.to_json(), R"({"ram_gb":4,"optional":{}})");
  EXPECT_EQ((Settings{16, {{"b", true}, {"a", false}}}.to_json()),
            R"({"ram_gb":16,"optional":{"a":false,"b":true}})");
}

TEST(SettingsJson, PageArgumentReaderErrors) {
  using nlohmann::json;
  struct Case {
    json value;
    const char* error;
  };
  const Case cases[] = {
      {json(nullptr), "invalid type: null, expected struct Settings"},
      {json(true), "invalid type: boolean `true`, expected struct Settings"},
      {json(7), "invalid type: integer `7`, expected struct Settings"},
      {json("x"), "invalid type: string \"x\", expected struct Settings"},
      {json::parse(R"({"ram_gb": -1})"), "invalid value: integer `-1`, expected u32"},
      {json::parse(R"({"ram_gb": 1.5})"), "invalid type: floating point `1.5`, expected u32"},
      {json::parse(R"({"optional": {"x": "on"}})"),
       "invalid type: string \"on\", expected a boolean"},
      {json::parse(R"([1, {}, 3])"), "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto read =
        c.value.is_array() ? Settings::from_json_seq(c.value) : Settings::from_json_value(c.value);
    ASSERT_FALSE(read) << c.value.dump();
    EXPECT_EQ(read.error(), c.error);
  }
  auto array_form = Settings::from_json_seq(json::parse(R"([6, {}])"));
  ASSERT_TRUE(array_form);
  EXPECT_EQ(*array_form, (Settings{6, {}}));
}

TEST(InstalledFile, ReadableForms) {
  const PackMeta pack{"Talven", "1.2", "1.21.1", "21.1.77"};
  struct Case {
    const char* file;
    Installed expected;
  };
  const Case cases[] = {
      {R"({"pack": null, "files": []})", {}},
      {R"({"files": []})", {}},
      {R"({"files": ["b", "a", "a"]})", {std::nullopt, {"a", "b"}}},
      {R"({"pack": {"neoforge": "21.1.77", "minecraft": "1.21.1", "version": "1.2",
           "name": "Talven", "extra": 1}, "files": ["mods/x.jar"]})",
       {pack, {"mods/x.jar"}}},
      {R"([["Talven", "1.2", "1.21.1", "21.1.77"], []])", {pack, {}}},
      {R"([null, ["z"]])", {std::nullopt, {"z"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(installed_from_file(c.file), c.expected) << c.file;
}

TEST(InstalledFile, AnyFaultGivesTheWholeDefault) {
  const char* files[] = {
      R"({"pack": {"name": "T", "version": "1", "minecraft": "1.21.1", "neoforge": "21"}})",
      R"({"pack": {"name": "T", "version": "1", "minecraft": "1.21.1"}, "files": ["a"]})",
      R"({"pack": ["T", "1", "1.21.1"], "files": ["a"]})",
      R"({"pack": {"name": 1, "version": "1", "minecraft": "1", "neoforge": "1"}, "files": []})",
      R"({"files": ["a", 1]})",
      R"({"files": "a"})",
      R"({"files": [], "files": []})",
      R"([["T", "1", "1", "1"]])",
      R"([])",
      R"([null, [], 3])",
      R"({"pack": false, "files": []})",
  };
  for (const char* f : files) EXPECT_EQ(installed_from_file(f), Installed{}) << f;
}

TEST(InstalledFile, ReaderErrorTexts) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"({"pack": null})", "missing field `files`"},
      {R"([null])", "invalid length 1, expected struct Installed with 2 elements"},
      {R"([])", "invalid length 0, expected struct Installed with 2 elements"},
      {R"({"pack": ["a", "b"], "files": []})",
       "invalid length 2, expected struct PackMeta with 4 elements"},
      {R"({"pack": {"name": "a", "version": "b", "minecraft": "c"}, "files": []})",
       "missing field `neoforge`"},
      {R"({"files": [], "files": []})", "duplicate field `files`"},
      {R"("x")", "invalid type: string \"x\", expected struct Installed"},
      {R"({"pack": 3, "files": []})", "invalid type: integer `3`, expected struct PackMeta"},
  };
  for (const auto& c : cases) {
    auto tree = parse_json_tree(c.json);
    ASSERT_TRUE(tree) << c.json;
    auto read = Installed::from_json(*tree);
    ASSERT_FALSE(read) << c.json;
    EXPECT_EQ(read.error(), c.error);
  }
}

TEST(InstalledFile, PrettyFormAndUnknownMembersDropped) {
  TempDir tmp;
  const auto path = tmp / "installed.json";
  write_file(path, R"({"files": ["b", "a"], "note": "gone after the next write"})");
  Installed installed = read_json<Installed>(path);
  installed.pack = PackMeta{"Talven III", "3", "1.21.1", "21.1.1"};
  ASSERT_TRUE(write_json(path, installed));
  EXPECT_EQ(read_file(path),
            "{\n"
            "  \"pack\": {\n"
            "    \"name\": \"Talven III\",\n"
            "    \"version\": \"3\",\n"
            "    \"minecraft\": \"1.21.1\",\n"
            "    \"neoforge\": \"21.1.1\"\n"
            "  },\n"
            "  \"files\": [\n"
            "    \"a\",\n"
            "    \"b\"\n"
            "  ]\n"
            "}");
  ASSERT_TRUE(write_json(path, Installed{}));
  EXPECT_EQ(read_file(path), "{\n  \"pack\": null,\n  \"files\": []\n}");
}

TEST(WriteJson, FailureNamesThePathAndKeepsTheOldFile) {
  TempDir tmp;
  const auto path = tmp / "settings.json";
  write_file(path, "old");
  std::filesystem::create_directory(part_path(path));  // the temporary name is taken by a folder
  auto written = write_json(path, Settings{});
  ASSERT_FALSE(written);
#ifdef _WIN32
  // Windows answers a folder in a file's place with "access denied", in the system's words.
  EXPECT_EQ(written.error(), platform::path_to_utf8(path) + " konnte nicht gespeichert werden: " +
                                 platform::windows_error(ERROR_ACCESS_DENIED).message());
#else
  EXPECT_EQ(written.error(), path.string() + " konnte nicht gespeichert werden: Is a directory");
#endif
  EXPECT_EQ(read_file(path), "old");
}

TEST(PrepareResultJson, CompactReply) {
  PrepareResult result{{"Talven III", "3", "1.21.1", "21.1.1"},
                       {{"map", "Karte", "Zeigt \"Wege\"", true}, {"fps", "FPS", "", false}},
                       false};
  EXPECT_EQ(
      std::move(result).to_json(),
      R"({"pack":{"name":"Talven III","version":"3","minecraft":"1.21.1","neoforge":"21.1.1"},)"
      R"("options":[{"id":"map","name":"Karte","description":"Zeigt \"Wege\"","enabled":true},)"
      R"({"id":"fps","name":"FPS","description":"","enabled":false}],"offline":false})");
  EXPECT_EQ(
      (PrepareResult{{"a", "b", "c", "d"}, {}, true}.to_json()),
      R"({"pack":{"name":"a","version":"b","minecraft":"c","neoforge":"d"},"options":[],"offline":true})");
}

}  // namespace
}  // namespace talven
