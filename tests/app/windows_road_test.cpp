// The Windows build's prepare run in the demo world (scripts/demo/world.js), under Wine: HTTPS
// through Schannel to the world's loopback host name, a fresh sync, a start that finds everything
// in place, names beyond ASCII, a config renamed by case only between two pack versions, and a
// file that another process holds open during an update. windows_road.sh starts the world and
// hands over its READY line in TALVEN_ROAD_WORLD; the pack versions change through the world's
// control addresses, since a program under Wine cannot write to the world's standard input.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it builds on.
#include <wincrypt.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "app/prepare.hpp"
#include "child_process.hpp"
#include "core/files.hpp"
#include "core/hash.hpp"
#include "core/state.hpp"
#include "platform/files.hpp"
#include "runtime/runtime.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"

namespace talven::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using runtime::block_on;
using testing::read_file;

// What the pack names; the world's stand-ins answer for these.
constexpr const char* neoforge = "20.4.237";

fs::path path_of(const std::string& utf8) {
  return platform::path_from_utf8(utf8);
}

// tests/support/lock_holder.cpp -r: the file open for reading, shared for reading only, as the
// running game holds its files, until `release`.
struct OpenByAnotherProcess {
  explicit OpenByAnotherProcess(const fs::path& file)
      : child(TALVEN_LOCK_HOLDER, std::vector<std::wstring>{L"-r", file.wstring()}) {
    EXPECT_EQ(child.read_line(), "open");
  }
  void release() { child.wait(); }
  testing::ChildProcess child;
};

// A certificate in the current user's Root store, the one the system's TLS trusts without any
// file of ours; taken out again when this goes.
class RootStoreEntry {
 public:
  explicit RootStoreEntry(const std::string& pem) {
    store_ =
        ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    DWORD size = 0;
    const DWORD length = static_cast<DWORD>(pem.size());
    if (!::CryptStringToBinaryA(pem.c_str(), length, CRYPT_STRING_BASE64HEADER, nullptr, &size,
                                nullptr, nullptr)) {
      return;
    }
    std::vector<BYTE> der(size);
    if (::CryptStringToBinaryA(pem.c_str(), length, CRYPT_STRING_BASE64HEADER, der.data(), &size,
                               nullptr, nullptr)) {
      certificate_ = ::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size);
    }
  }
  ~RootStoreEntry() {
    take_out();
    if (certificate_ != nullptr) ::CertFreeCertificateContext(certificate_);
    if (store_ != nullptr) ::CertCloseStore(store_, 0);
  }
  RootStoreEntry(const RootStoreEntry&) = delete;
  RootStoreEntry& operator=(const RootStoreEntry&) = delete;

  bool usable() const { return store_ != nullptr && certificate_ != nullptr; }
  bool put_in() {
    return ::CertAddCertificateContextToStore(store_, certificate_, CERT_STORE_ADD_REPLACE_EXISTING,
                                              nullptr) != FALSE;
  }
  // Also a copy that a stopped run left behind.
  void take_out() {
    if (!usable()) return;
    while (const PCCERT_CONTEXT found = ::CertFindCertificateInStore(
               store_, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, certificate_, nullptr)) {
      if (!::CertDeleteCertificateFromStore(found)) break;
    }
  }

 private:
  HCERTSTORE store_ = nullptr;
  PCCERT_CONTEXT certificate_ = nullptr;
};

class Road : public ::testing::Test {
 protected:
  Road()
      : world_(json::parse(std::getenv("TALVEN_ROAD_WORLD") ? std::getenv("TALVEN_ROAD_WORLD")
                                                            : "null")),
        // A player whose name reaches beyond ASCII: every path of the run starts with it.
        home_(tmp_ / path_of("J\xc3\xb6rg M\xc3\xbcller")) {}

  void SetUp() override {
    ASSERT_TRUE(world_.is_object()) << "TALVEN_ROAD_WORLD holds no world: run windows_road.sh";
    pack_url_.emplace("TALVEN_PACK_URL", world_["pack"].get<std::string>());
    const std::string pack = world_["pack"];
    pack_origin_ = pack.substr(0, pack.rfind('/'));
    net::HttpClientOptions options;
    options.user_agent = net::launcher_user_agent();
    options.ca_file = world_["ca"];
    client_ = *net::HttpClient::create(options);
    paths_ = *data_paths();
    // NeoForge in place: the world offers no Java for Windows, and this road is the pack's.
    testing::write_file(paths_.minecraft_dir / "versions" / ("neoforge-" + std::string(neoforge)) /
                            ("neoforge-" + std::string(neoforge) + ".json"),
                        "{}");
  }

  // Publishes a pack version; answers what the game folder should then hold.
  json publish(const std::string& variant) {
    auto said = block_on(client_->get_bytes(pack_origin_ + "/world/variant/" + variant));
    EXPECT_TRUE(said) << said.error();
    auto files = block_on(client_->get_bytes(pack_origin_ + "/world/files"));
    EXPECT_TRUE(files) << files.error();
    return files ? json::parse(*files) : json::array();
  }

  Result<PrepareResult> run() {
    progress_.clear();
    PrepareEvents events;
    events.status = [](std::string_view) {};
    events.progress = [this](const sync::ProgressPayload& p) {
      std::lock_guard lock(mutex_);
      progress_.push_back(p.current);
    };
    PrepareServices services;
    const std::string origin = world_["services"];
    services.java.mojang_meta_base = origin;
    services.java.adoptium_api_base = origin;
    services.neoforge.maven_base = origin;
    return block_on(run_prepare(client_, events, paths_, services));
  }

  Installed installed() const {
    return read_json<Installed>(paths_.launcher_dir / "installed.json");
  }
  std::string game(const std::string& path) const {
    return read_file(paths_.game_dir / path_of(path));
  }
  // The names in a folder of the game folder as the file system keeps them.
  std::set<std::string> names_in(const std::string& folder) const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(paths_.game_dir / path_of(folder))) {
      names.insert(platform::path_to_utf8(entry.path().filename()));
    }
    return names;
  }
  // The files that the player gets from `files` (the world's list): all but the optional ones
  // off by default; each in place with its digest.
  std::set<std::string> expect_in_place(const json& files) const {
    std::set<std::string> wanted;
    for (const auto& file : files) {
      if (file.contains("default") && !file["default"].get<bool>()) {
        EXPECT_FALSE(fs::exists(paths_.game_dir / path_of(file["path"]))) << file["path"];
        continue;
      }
      wanted.insert(file["path"]);
      const fs::path at = paths_.game_dir / path_of(file["path"]);
      EXPECT_TRUE(fs::exists(at)) << file["path"];
      if (fs::exists(at)) {
        EXPECT_EQ(sha256_hex(read_file(at)), file["sha256"]) << file["path"];
      }
    }
    return wanted;
  }

  json world_;
  testing::TempDir tmp_;
  testing::ScopedHome home_;
  std::optional<testing::ScopedEnv> pack_url_;
  std::string pack_origin_;
  std::shared_ptr<net::HttpClient> client_;
  DataPaths paths_;
  std::mutex mutex_;
  std::vector<std::string> progress_;  // the finished files' names
};

PackMeta version(const char* v) {
  return PackMeta{"Talven III", v, "1.20.4", neoforge};
}

// One story: each step starts where the last one left the player's folders.
TEST_F(Road, ThroughTheDemoWorld) {
  // A fresh sync: every file arrives and is recorded, names beyond ASCII as they are written.
  const json first = publish("names-1");
  auto result = run();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->pack, version("3.4.0"));
  EXPECT_FALSE(result->offline);
  const std::set<std::string> first_files = expect_in_place(first);
  EXPECT_EQ(installed(), (Installed{version("3.4.0"), first_files}));
  EXPECT_EQ(progress_.size(), first_files.size());
  const std::set<std::string> config = names_in("config");
  for (const char* name : {"\xc3\x84pfel.toml", "\xe6\xa8\xa1\xe7\xbb\x84.toml", "Foo.toml"}) {
    EXPECT_TRUE(config.contains(name)) << name;
  }
  EXPECT_TRUE(names_in("resourcepacks")
                  .contains("Gr\xc3\xbc\xc3\x9f"
                            "e aus K\xc3\xb6ln.zip"));
  EXPECT_TRUE(
      names_in("mods").contains("stra\xc3\x9f"
                                "enkarte-1.0.0.jar"));

  // The next start finds everything in place: nothing is fetched again.
  result = run();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->pack, version("3.4.0"));
  EXPECT_TRUE(progress_.empty()) << progress_.front();
  EXPECT_EQ(installed(), (Installed{version("3.4.0"), first_files}));

  // An update while the game holds a changed config open: that file cannot be replaced, the run
  // says so and keeps the old one; the pack stays the old version, and nothing is recorded that
  // is not there. Config/Foo.toml became config/foo.toml: one file here.
  const json second = publish("names-2");
  const std::string held = "config/talven/waypoints.json";
  const std::string before = game(held);
  OpenByAnotherProcess game_running(paths_.game_dir / path_of(held));
  result = run();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("waypoints.json: konnte nicht gespeichert werden (") &&
              result.error().ends_with("). L\xc3\xa4uft Minecraft noch?"))
      << result.error();
  EXPECT_GT(result.error().size(), std::string("waypoints.json: konnte nicht gespeichert werden "
                                               "(). L\xc3\xa4uft Minecraft noch?")
                                       .size());
  game_running.release();
  EXPECT_EQ(game(held), before);
  EXPECT_EQ(installed().pack, version("3.4.0"));
  for (const auto& path : installed().files) {
    EXPECT_TRUE(fs::exists(paths_.game_dir / path_of(path))) << path;
  }

  // The game closed: the next start completes the update. The renamed config is there once, with
  // the new version's bytes; the record names it as the pack does now.
  result = run();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->pack, version("3.5.0"));
  const std::set<std::string> second_files = expect_in_place(second);
  EXPECT_EQ(installed(), (Installed{version("3.5.0"), second_files}));
  EXPECT_TRUE(second_files.contains("config/foo.toml"));
  EXPECT_FALSE(second_files.contains("config/Foo.toml"));
  EXPECT_EQ(game("config/foo.toml"), "version = 2\n");
  const std::set<std::string> names = names_in("config");
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [](const std::string& name) {
                            return platform::name_key(name, platform::NameCase::ignored) ==
                                   platform::name_key("foo.toml", platform::NameCase::ignored);
                          }),
            1);
  EXPECT_EQ(progress_, std::vector<std::string>{"waypoints.json"});
}

// The launcher as it ships names no authority file: it trusts what the system trusts. The world's
// authority is unknown to the system, so the pack host cannot be reached; in the current user's
// Root store it opens the road.
TEST_F(Road, TrustsTheSystemsCertificateStore) {
  const json files = publish("names-1");
  RootStoreEntry authority(read_file(path_of(world_["ca"])));
  ASSERT_TRUE(authority.usable());
  authority.take_out();
  net::HttpClientOptions options;
  options.user_agent = net::launcher_user_agent();
  // Wine's Schannel checks no server chain when it is left to the system (as libcurl leaves it
  // without an authority file): there an unknown authority is let through.
  if (!testing::running_under_wine()) {
    client_ = *net::HttpClient::create(options);
    const std::string pack = world_["pack"];
    auto refused = run();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              pack + " nicht erreichbar: error sending request for url (" + pack + ")");
    EXPECT_FALSE(fs::exists(paths_.launcher_dir / "installed.json"));
  }

  ASSERT_TRUE(authority.put_in());
  client_ = *net::HttpClient::create(options);
  auto result = run();
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->offline);
  EXPECT_EQ(installed(), (Installed{version("3.4.0"), expect_in_place(files)}));
}

}  // namespace
}  // namespace talven::app
