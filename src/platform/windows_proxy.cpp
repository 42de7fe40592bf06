#include <windows.h>
#include <winhttp.h>

#include "platform/files.hpp"
#include "platform/proxy.hpp"

namespace talven::platform {
namespace {

// Takes a string that WinHTTP allocated, and gives it back.
std::string take(wchar_t* text) {
  if (text == nullptr) return {};
  std::string utf8 = path_to_utf8(std::filesystem::path(text));
  ::GlobalFree(text);
  return utf8;
}

}  // namespace

std::optional<ProxySettings> system_proxy_settings() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!::WinHttpGetIEProxyConfigForCurrentUser(&config)) return std::nullopt;
  ProxySettings settings;
  settings.auto_detect = config.fAutoDetect != FALSE;
  settings.auto_config_url = take(config.lpszAutoConfigUrl);
  settings.proxy = take(config.lpszProxy);
  settings.bypass = take(config.lpszProxyBypass);
  if (!settings.auto_detect && settings.auto_config_url.empty() && settings.proxy.empty()) {
    return std::nullopt;
  }
  return settings;
}

std::optional<std::string> auto_proxy_for(const ProxySettings& settings, std::string_view url) {
  if (!settings.auto_detect && settings.auto_config_url.empty()) return std::nullopt;
  // One session for the process: WinHTTP keeps what it found (the script) there.
  static const HINTERNET session = ::WinHttpOpen(L"Talven", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) return std::nullopt;
  const std::wstring script = path_from_utf8(settings.auto_config_url).native();
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (!settings.auto_config_url.empty()) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = script.c_str();
  }
  if (settings.auto_detect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  options.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO found{};
  const std::wstring address = path_from_utf8(url).native();
  if (!::WinHttpGetProxyForUrl(session, address.c_str(), &options, &found)) return std::nullopt;
  std::string proxy = take(found.lpszProxy);
  (void)take(found.lpszProxyBypass);
  if (found.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || proxy.empty()) return std::nullopt;
  return proxy;
}

}  // namespace talven::platform
