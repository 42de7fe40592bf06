// The shell's pure rules: serving from the asset table, the page's policy, admitting page calls.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/admission.hpp"
#include "shell/assets.hpp"
#include "shell/embedded.hpp"
#include "shell/page_events.hpp"
#include "shell/shell.hpp"

namespace talven::shell {
namespace {

// The length is given explicitly because of the embedded zero bytes; a RIFF/WEBP header under a
// name without .webp makes the type come from the content.
const std::string webp_bytes = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16) + "picture";
// The explicit length 8 keeps the embedded zero bytes that a plain string literal would stop at.
const std::string woff2_bytes = std::string("wOF2\0\1\0\0", 8) + "font";

// A table built in the test, with the same Brotli storage as the generated one.
class Table {
 public:
  // Compresses at quality 9 with Brotli's default window into a buffer sized by
  // BrotliEncoderMaxCompressedSize plus slack, then shrinks it to the size the encoder reports.
  void add(std::string key, std::string bytes) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                      reinterpret_cast<const std::uint8_t*>(bytes.data()), &size, out.data()));
    out.resize(size);
    // A deque does not move its existing elements on push_back, so the references taken by earlier
    // entries to keys_ and stored_ stay valid as more are added.
    keys_.push_back(std::move(key));
    stored_.push_back(std::move(out));
    entries_.push_back(Asset{keys_.back(), stored_.back(), bytes.size()});
  }
  // Stores three bytes claimed to decode to 10; the test expects serve_asset to report this entry
  // as corrupt.
  void add_corrupt(std::string key) {
    keys_.push_back(std::move(key));
    stored_.push_back({1, 2, 3});
    entries_.push_back(Asset{keys_.back(), stored_.back(), 10});
  }
  AssetTable table() const { return {entries_, hashes_}; }
  // Only a view is kept, so the text must live as long as the Table; the tests pass string
  // literals.
  void hash(std::string_view h) { hashes_.push_back(h); }

 private:
  std::deque<std::string> keys_;
  std::deque<std::vector<std::uint8_t>> stored_;
  std::vector<Asset> entries_;
  std::vector<std::string_view> hashes_;
};

// Has a default-src but no script-src, so page_policy must build script-src from default-src's
// sources.
constexpr std::string_view base_csp =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self'; "
    "connect-src ipc: http://ipc.localhost";

// Covers the root index, a page reached by adding .html, a directory index, a name with a space,
// and two extension-less files whose type comes from their bytes.
Table sample_table() {
  Table t;
  t.add("/index.html", "<!doctype html><title>root</title>");
  t.add("/assets/app.js", "console.log(1)");
  t.add("/assets/style.css", "body{}");
  t.add("/docs.html", "<p>docs</p>");
  t.add("/guide/index.html", "<p>guide</p>");
  t.add("/a b.txt", "spaced");
  t.add("/pictures/scene.bin", webp_bytes);
  t.add("/fonts/face.dat", woff2_bytes);
  t.add("/blob", "plain bytes");
  // The hash is appended to script-src in the policy attached to HTML responses.
  t.hash("'sha256-abc='");
  return t;
}

TEST(ServeAsset, FindsTheEntryByTheFallbackOrder) {
  const auto t = sample_table();
  const struct {
    std::string_view request;
    std::string_view key;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index.html/", "/index.html"},  // one trailing "/" is dropped
      {"/index", "/index.html"},        // + ".html"
      {"/docs", "/docs.html"},
      {"/docs/", "/docs.html"},
      {"/guide", "/guide/index.html"},  // + "/index.html"
      {"/guide/", "/guide/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"/a%20b.txt", "/a b.txt"},          // percent-decoded before the lookup
      {"/assets%2Fapp.js", "/assets/app.js"},
      {"/nothing/here", "/index.html"},    // unknown: the page itself
      {"/assets/app.js//", "/index.html"}, // only one "/" is dropped
      {"/%zz", "/index.html"},
  };
  for (const auto& c : cases) {
    // Every case must succeed: unknown or malformed paths fall back to /index.html rather than
    // failing.
    auto served = serve_asset(t.table(), c.request, base_csp);
    ASSERT_TRUE(served) << c.request << ": " << served.error();
    EXPECT_EQ(served->key, c.key) << c.request;
  }
}

TEST(ServeAsset, DecompressesAndTypesWhatItServes) {
  const auto t = sample_table();
  const struct {
    std::string_view request;
    std::string bytes;
    std::string_view type;
  } cases[] = {
      {"/", "<!doctype html><title>root</title>", "text/html; charset=utf-8"},
      {"/assets/app.js", "console.log(1)", "text/javascript; charset=utf-8"},
      {"/assets/style.css", "body{}", "text/css; charset=utf-8"},
      {"/pictures/scene.bin", webp_bytes, "image/webp"},  // the bytes tell, not the name
      {"/fonts/face.dat", woff2_bytes, "font/woff2"},
      {"/blob", "plain bytes", "application/octet-stream"},
      {"/a b.txt", "spaced", "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) {
    auto served = serve_asset(t.table(), c.request, base_csp);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->bytes, c.bytes) << c.request;
    EXPECT_EQ(served->content_type, c.type) << c.request;
  }
}

TEST(ServeAsset, AttachesThePolicyToHtmlOnly) {
  const auto t = sample_table();
  // base_csp has no script-src, so one is appended built from default-src's 'self' plus the
  // table's hash.
  const std::string expected = std::string(base_csp) + "; script-src 'self' 'sha256-abc='";
  EXPECT_EQ(serve_asset(t.table(), "/", base_csp)->csp, expected);
  EXPECT_EQ(serve_asset(t.table(), "/docs", base_csp)->csp, expected);
  // Non-HTML responses carry an empty policy.
  EXPECT_EQ(serve_asset(t.table(), "/assets/app.js", base_csp)->csp, "");
  EXPECT_EQ(serve_asset(t.table(), "/assets/style.css", base_csp)->csp, "");
}

// This table has no /index.html, so "/" and unknown paths, which fall back to it, fail; a known
// entry is still served.
TEST(ServeAsset, FailsOnlyWithoutIndexOrOnCorruptEntries) {
  Table t;
  t.add("/assets/app.js", "x");
  t.add_corrupt("/broken.js");
  EXPECT_TRUE(serve_asset(t.table(), "/assets/app.js", base_csp));
  EXPECT_FALSE(serve_asset(t.table(), "/", base_csp));
  EXPECT_FALSE(serve_asset(t.table(), "/missing", base_csp));
  auto broken = serve_asset(t.table(), "/broken.js", base_csp);
  ASSERT_FALSE(broken);
  // A corrupt entry is an error rather than a fallback to the index page.
  EXPECT_EQ(broken.error(), "asset /broken.js is corrupt");
}

// A "%" not followed by two hex digits stays as is: "%%41" keeps the first "%" and then decodes
// "%41" to "A".
TEST(PercentDecode, DecodesValidEscapesOnly) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"", ""},       {"abc", "abc"},       {"%41%42", "AB"},   {"%e4%C3", "\xe4\xc3"},
      {"%", "%"},     {"%4", "%4"},         {"%4g", "%4g"},     {"100%", "100%"},
      {"%%41", "%A"}, {"a%2Fb", "a/b"},     {"%00x", std::string_view("\0x", 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

// The hashes are added to script-src, which is created when the policy has none.
TEST(PagePolicy, AddsTheScriptHashesToScriptSrc) {
  const std::string_view one[] = {"'sha256-A='"};
  const std::string_view two[] = {"'sha256-A='", "'sha256-B='"};
  // No script-src: it starts from default-src's sources.
  EXPECT_EQ(page_policy(base_csp, one), std::string(base_csp) + "; script-src 'self' 'sha256-A='");
  // An existing script-src is extended in place; a hash already there is not repeated.
  EXPECT_EQ(page_policy("default-src 'none'; script-src 'self' 'sha256-A='; img-src data:", two),
            "default-src 'none'; script-src 'self' 'sha256-A=' 'sha256-B='; img-src data:");
  // Without default-src the hashes alone make script-src.
  EXPECT_EQ(page_policy("img-src data:", one), "img-src data:; script-src 'sha256-A='");
  // Stray separators and blanks are normalised.
  EXPECT_EQ(page_policy(" default-src  'self' ;; ", {}), "default-src 'self'; script-src 'self'");
}

// One grant for the window "main": the core default calls plus the drag call; any other window has
// no grant.
Context permission_context() {
  Context c;
  Grant grant{"main", core_default_calls()};
  grant.calls.emplace_back(start_drag_call);
  c.grants.push_back(grant);
  return c;
}

TEST(Admit, RoutesCommandsAndGrantedShellCallsAndRefusesTheRest) {
  const auto ctx = permission_context();
  const std::string evil = "https://example.com";
  struct Case {
    std::string_view window;
    std::string origin;
    std::string_view name;
    bool admitted;
    bool to_shell;
  };
  // Unknown commands are admitted and left to the handler; shell calls need the grant, matched
  // case-sensitively; a wrong origin or window refuses everything.
  const Case cases[] = {
      {"main", std::string(app_origin), "get_settings", true, false},
      {"main", std::string(app_origin), "no_such_command", true, false},  // the handler says "not found"
      {"main", std::string(app_origin), "Play", true, false},
      {"main", std::string(app_origin), "shell:app.version", true, true},
      {"main", std::string(app_origin), "shell:event.listen", true, true},
      {"main", std::string(app_origin), "shell:window.start_drag", true, true},
      {"main", std::string(app_origin), "shell:window.toggle_maximize", true, true},
      {"main", std::string(app_origin), "shell:updater.check", false, false},
      {"main", std::string(app_origin), "shell:updater.download_and_install", false, false},
      {"main", std::string(app_origin), "shell:window.close", false, false},
      {"main", std::string(app_origin), "shell:", false, false},
      {"main", std::string(app_origin), "shell:APP.VERSION", false, false},
      {"main", evil, "get_settings", false, false},
      {"main", evil, "shell:app.version", false, false},
      {"main", "null", "save_settings", false, false},
      {"main", "talven://localhost.evil", "get_settings", false, false},
      {"other", std::string(app_origin), "get_settings", false, false},
      {"other", std::string(app_origin), "shell:app.version", false, false},
  };
  for (const auto& c : cases) {
    auto verdict = admit(ctx, c.window, c.origin, c.name);
    EXPECT_EQ(verdict.has_value(), c.admitted) << c.window << " " << c.origin << " " << c.name;
    if (verdict) {
      EXPECT_EQ(verdict->route == Admission::Route::shell, c.to_shell) << c.name;
      if (c.to_shell) {
        // For the shell route, shell_call is the name with the "shell:" prefix removed.
        EXPECT_EQ("shell:" + verdict->shell_call, c.name);
      }
    } else {
      // Every refusal uses the same "<name> not allowed" text.
      EXPECT_EQ(verdict.error(), std::string(c.name) + " not allowed");
    }
  }
}

TEST(Admit, NoSelfUpdateCallIsInTheDefaultSet) {
  for (const auto& call : updater_calls()) {
    const auto defaults = core_default_calls();
    EXPECT_EQ(std::count(defaults.begin(), defaults.end(), call), 0) << call;
  }
}

TEST(ShellTexts, NameWhatTheyAreAbout) {
  EXPECT_EQ(command_not_found_text("Play"), "command Play not found");
  EXPECT_EQ(not_allowed_text("shell:updater.check"), "shell:updater.check not allowed");
  EXPECT_EQ(invalid_args_text("save_settings", "settings", missing_key_text("save_settings", "settings")),
            "invalid args `settings` for command `save_settings`: command save_settings missing required key "
            "settings");
}

// A Reply and its copies share one answer: the first resolve or reject wins, later ones are
// ignored, and destroying the last unanswered one rejects with a fixed text.
TEST(Reply, AnswersOnceAndRejectsWhenDroppedUnanswered) {
  std::vector<std::pair<bool, std::string>> got;
  {
    Reply reply([&](bool ok, std::string text) { got.emplace_back(ok, std::move(text)); });
    // Resolving through the copy must also mark the original as answered.
    Reply copy = reply;
    copy.resolve("1");
    reply.reject("late");
    EXPECT_TRUE(reply.answered());
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], std::make_pair(true, std::string("1")));

  got.clear();
  { Reply dropped([&](bool ok, std::string text) { got.emplace_back(ok, std::move(text)); }); }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], std::make_pair(false, std::string("the command ended without a reply")));
}

// The 32-byte digest base64-encodes to 44 characters plus a terminating NUL, which fits in 64;
// EVP_EncodeBlock's return value excludes the NUL.
std::string sha256_base64(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[64];
  const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return {reinterpret_cast<const char*>(b64), static_cast<std::size_t>(n)};
}

TEST(EmbeddedPage, HoldsThePageUnderItsKeysWithTheScriptHash) {
  const auto& table = embedded::page_assets();
  // Each embedded entry must decompress to exactly its recorded served size.
  for (const auto& asset : table.entries) {
    auto bytes = decompress(asset);
    ASSERT_TRUE(bytes) << asset.key;
    EXPECT_EQ(bytes->size(), asset.served_size) << asset.key;
  }
  // Keys must be strictly ascending, so the table holds no duplicates.
  for (std::size_t i = 1; i < table.entries.size(); ++i) {
    EXPECT_LT(table.entries[i - 1].key, table.entries[i].key);
  }
  const Asset* script = find_asset(table, "/assets/index-1i0p8g9k.js");
  ASSERT_NE(script, nullptr);
  ASSERT_NE(find_asset(table, "/assets/index-C0s6GdFj.css"), nullptr);
  ASSERT_EQ(table.script_hashes.size(), 1u);
  // The policy hash must be the base64 SHA-256 of the decompressed script, in CSP source form.
  EXPECT_EQ(table.script_hashes[0], "'sha256-" + sha256_base64(*decompress(*script)) + "'");

  // An empty policy is passed, since only the bytes are compared.
  auto root = serve_asset(table, "/", "");
  auto index = serve_asset(table, "/index.html", "");
  ASSERT_TRUE(root && index);
  EXPECT_EQ(root->bytes, index->bytes);
  EXPECT_NE(root->bytes.find("/assets/index-1i0p8g9k.js"), std::string::npos);

  // The exact key list is checked only when the page comes from "dist".
  if (embedded::page_source() == "dist") {
    const std::vector<std::string_view> keys = {
        "/assets/alegreya-400-700-BCUEsrKK.woff2", "/assets/alegreya-400-700-italic-BNGsTFBD.woff2",
        "/assets/alegreya-sc-500-CAUKc9Vr.woff2",  "/assets/alegreya-sc-700-DeHHvvN0.woff2",
        "/assets/blossom-market-BHU-fAhV.webp",    "/assets/castle-dusk-D1jiDjXY.webp",
        "/assets/castle-mountain-BaPkqr-3.webp",   "/assets/cherry-plaza-C_po7qBZ.webp",
        "/assets/index-1i0p8g9k.js",               "/assets/index-C0s6GdFj.css",
        "/assets/jacquard-24-400-BWfeLXqY.woff2",  "/assets/market-plaza-DQjO4GZW.webp",
        "/assets/portal-gathering-Dm6BVS2x.webp",  "/assets/table-gathering-CIyyzxr1.webp",
        "/assets/town-night-STBTZIJX.webp",        "/index.html",
    };
    std::vector<std::string_view> got;
    for (const auto& asset : table.entries) got.push_back(asset.key);
    EXPECT_EQ(got, keys);
    EXPECT_EQ(serve_asset(table, "/assets/jacquard-24-400-BWfeLXqY.woff2", "")->content_type, "font/woff2");
    EXPECT_EQ(serve_asset(table, "/assets/town-night-STBTZIJX.webp", "")->content_type, "image/webp");
  }
}

TEST(EmbeddedIcons, AreDecodablePngs) {
  const auto icons = embedded::window_icons();
  ASSERT_EQ(icons.size(), 3u);
  for (const auto& icon : icons) {
    ASSERT_GT(icon.png.size(), 8u);
    // Every icon must begin with the fixed eight-byte PNG signature.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(icon.png.data()), 8), "\x89PNG\r\n\x1a\n");
  }
}

// The executable's icon group: six square 32-bit images of 16 to 256 pixels, each a PNG.
TEST(IconFile, HoldsSixPngImages) {
  std::ifstream in(std::string(TALVEN_ICONS_DIR) + "/icon.ico", std::ios::binary);
  const std::string ico{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_GE(ico.size(), 6u);
  const auto byte = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(ico[at]));
  };
  const auto le16 = [&](std::size_t at) { return byte(at) | byte(at + 1) << 8; };
  const auto le32 = [&](std::size_t at) { return le16(at) | le16(at + 2) << 16; };
  const auto be32 = [&](std::size_t at) {
    return byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
  };
  // The ICO header is reserved 0, type 1 (icon) and an image count, followed by one 16-byte
  // directory entry per image.
  EXPECT_EQ(le16(0), 0u);
  EXPECT_EQ(le16(2), 1u);
  ASSERT_EQ(le16(4), 6u);
  ASSERT_GE(ico.size(), 6u + 6 * 16);
  const std::uint32_t sizes[] = {16, 24, 32, 48, 64, 256};
  for (std::size_t i = 0; i < 6; ++i) {
    const std::size_t entry = 6 + 16 * i;
    // A width or height byte of 0 means 256, so the 256-pixel image is stored as 0.
    EXPECT_EQ(byte(entry) == 0 ? 256 : byte(entry), sizes[i]) << i;
    EXPECT_EQ(byte(entry + 1) == 0 ? 256 : byte(entry + 1), sizes[i]) << i;
    EXPECT_EQ(le16(entry + 6), 32u) << i;
    // Each entry gives the image's byte length at +8 and its file offset at +12, both
    // little-endian.
    const std::size_t length = le32(entry + 8), offset = le32(entry + 12);
    ASSERT_LE(offset + length, ico.size()) << i;
    // 26 bytes reach the IHDR colour-type byte: 8 for the signature, 8 for the chunk length and
    // type, then width, height and bit depth at offsets 16, 20 and 24.
    ASSERT_GE(length, 26u) << i;
    EXPECT_EQ(ico.substr(offset, 8), "\x89PNG\r\n\x1a\n") << i;
    EXPECT_EQ(be32(offset + 16), sizes[i]) << i;  // IHDR width
    EXPECT_EQ(be32(offset + 20), sizes[i]) << i;  // IHDR height
    // A bit depth of 8 for each of 4 channels gives 32 bits per pixel.
    EXPECT_EQ(byte(offset + 24) * 4, 32u) << i;   // 8 bits per channel, RGBA
    // PNG colour type 6 is truecolour with alpha.
    EXPECT_EQ(byte(offset + 25), 6u) << i;
  }
}

// Events on their way to the page: they wait for the page to listen to their name, then go out in
// the order they were sent; a new document listens afresh.
TEST(PageEvents, WaitForTheirListenerAndKeepTheirOrder) {
  std::vector<std::pair<std::string, std::string>> sent;
  PageEvents events([&](const std::string& event, const std::string& payload) {
    sent.emplace_back(event, payload);
  });
  using Sent = std::vector<std::pair<std::string, std::string>>;

  events.emit("status", "1");
  events.emit("progress", "a");
  events.emit("status", "2");
  EXPECT_TRUE(sent.empty());
  events.listen("status");
  EXPECT_EQ(sent, (Sent{{"status", "1"}, {"status", "2"}}));
  events.emit("status", "3");
  // Listening again to the same name sends nothing a second time.
  events.listen("status");  // a second listener of the page does not send anything again
  EXPECT_EQ(sent, (Sent{{"status", "1"}, {"status", "2"}, {"status", "3"}}));

  sent.clear();
  // After a new document nothing is listened to, so new events wait again until the page listens.
  events.new_document();
  events.emit("status", "4");
  EXPECT_TRUE(sent.empty());
  events.listen("progress");
  events.listen("status");
  EXPECT_EQ(sent, (Sent{{"progress", "a"}, {"status", "4"}}));
}

TEST(PageEvents, KeepTheNewestWhenTooManyWait) {
  std::vector<std::string> sent;
  PageEvents events(
      [&](const std::string&, const std::string& payload) { sent.push_back(payload); });
  const std::size_t total = PageEvents::max_waiting + 10;
  // max_waiting + 10 events are queued before anyone listens, so the 10 oldest must be dropped.
  for (std::size_t i = 0; i < total; ++i) events.emit("progress", std::to_string(i));
  events.listen("progress");
  ASSERT_EQ(sent.size(), PageEvents::max_waiting);
  // The first event sent is "10", because events 0 to 9 were the ones dropped.
  EXPECT_EQ(sent.front(), "10");
  EXPECT_EQ(sent.back(), std::to_string(total - 1));
}

}  // namespace
}  // namespace talven::shell
