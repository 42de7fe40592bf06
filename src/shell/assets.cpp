#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <vector>

namespace talven::shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool starts_with_bytes(std::string_view bytes, std::string_view magic, std::size_t at = 0) {
  return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
}

std::string_view extension_of(std::string_view name) {
  const auto slash = name.rfind('/');
  const auto base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const auto dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : base.substr(dot + 1);
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim(std::string_view s) {
  const auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
  };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<Directive> parse_policy(std::string_view csp) {
  std::vector<Directive> out;
  while (!csp.empty()) {
    const auto semi = csp.find(';');
    const auto part = trim(csp.substr(0, semi));
    csp = semi == std::string_view::npos ? std::string_view{} : csp.substr(semi + 1);
    if (part.empty()) continue;
    Directive d;
    std::string_view rest = part;
    bool first = true;
    while (!rest.empty()) {
      const auto space = rest.find_first_of(" \t");
      const auto word = rest.substr(0, space);
      rest = space == std::string_view::npos ? std::string_view{} : trim(rest.substr(space));
      if (word.empty()) continue;
      if (first) {
        d.name = lower(word);
        first = false;
      } else {
        d.sources.emplace_back(word);
      }
    }
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

const Asset* find_asset(const AssetTable& table, std::string_view key) {
  const auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                                   [](const Asset& a, std::string_view k) { return a.key < k; });
  if (it != table.entries.end() && it->key == key) return &*it;
  // Tables built by hand need not be sorted.
  for (const auto& asset : table.entries) {
    if (asset.key == key) return &asset;
  }
  return nullptr;
}

Result<std::string> decompress(const Asset& asset) {
  std::string out(asset.served_size, '\0');
  std::size_t size = out.size();
  const auto status = BrotliDecoderDecompress(asset.stored.size(), asset.stored.data(), &size,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != asset.served_size) {
    return fail("asset " + std::string(asset.key) + " is corrupt");
  }
  return out;
}

std::string content_type_of(std::string_view bytes, std::string_view name) {
  if (starts_with_bytes(bytes, "RIFF") && starts_with_bytes(bytes, "WEBP", 8)) return "image/webp";
  if (starts_with_bytes(bytes, "wOF2")) return "font/woff2";
  if (starts_with_bytes(bytes, "wOFF")) return "font/woff";
  if (starts_with_bytes(bytes, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with_bytes(bytes, "\xff\xd8\xff")) return "image/jpeg";
  if (starts_with_bytes(bytes, "GIF87a") || starts_with_bytes(bytes, "GIF89a")) return "image/gif";

  const auto ext = lower(extension_of(name));
  if (ext == "html" || ext == "htm") return "text/html; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "json" || ext == "map") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "webp") return "image/webp";
  if (ext == "woff2") return "font/woff2";
  if (ext == "woff") return "font/woff";
  if (ext == "png") return "image/png";
  if (ext == "ico") return "image/x-icon";
  if (ext == "txt") return "text/plain; charset=utf-8";
  if (ext == "wasm") return "application/wasm";
  return "application/octet-stream";
}

std::string page_policy(std::string_view csp, std::span<const std::string_view> script_hashes) {
  auto directives = parse_policy(csp);
  auto script = std::find_if(directives.begin(), directives.end(),
                             [](const Directive& d) { return d.name == "script-src"; });
  if (script == directives.end()) {
    Directive d{"script-src", {}};
    const auto fallback = std::find_if(directives.begin(), directives.end(),
                                       [](const Directive& x) { return x.name == "default-src"; });
    if (fallback != directives.end()) d.sources = fallback->sources;
    directives.push_back(std::move(d));
    script = directives.end() - 1;
  }
  for (const auto hash : script_hashes) {
    if (std::find(script->sources.begin(), script->sources.end(), hash) == script->sources.end()) {
      script->sources.emplace_back(hash);
    }
  }
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += " " + s;
  }
  return out;
}

Result<Served> serve_asset(const AssetTable& table, std::string_view request_path,
                           std::string_view csp) {
  std::string_view raw = request_path;
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  const std::string path = percent_decode(raw);
  std::string wanted = path.empty() ? std::string("index.html") : path;
  if (!wanted.empty() && wanted.front() == '/') wanted.erase(0, 1);

  const std::string candidates[] = {"/" + wanted, "/" + wanted + ".html",
                                    "/" + wanted + "/index.html", "/index.html"};
  for (const auto& key : candidates) {
    const Asset* asset = find_asset(table, key);
    if (asset == nullptr) continue;
    auto bytes = decompress(*asset);
    if (!bytes) return fail(bytes.error());
    Served served;
    served.key = asset->key;
    served.content_type = content_type_of(*bytes, asset->key);
    if (served.content_type.starts_with("text/html"))
      served.csp = page_policy(csp, table.script_hashes);
    served.bytes = std::move(*bytes);
    return served;
  }
  return fail("asset " + path + " not found");
}

}  // namespace talven::shell
