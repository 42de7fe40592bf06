#pragma once
// The proxy that the user set up in the system, for the HTTP client. On Windows these are the
// Internet Options (WinHTTP reads them); elsewhere the environment variables are the system's
// way, and libcurl reads those itself.
#include <optional>
#include <string>
#include <string_view>

namespace talven::platform {

struct ProxySettings {
  bool auto_detect = false;     // find a configuration script on the network (WPAD)
  std::string auto_config_url;  // a configuration script to run for each address
  std::string proxy;            // Windows' list: "host:port" or "http=host:port;https=host:port"
  std::string bypass;           // Windows' list: "*.example.com;10.*;<local>"

  friend bool operator==(const ProxySettings&, const ProxySettings&) = default;
};

// The user's settings; none when they name no proxy at all or the system has none to give.
std::optional<ProxySettings> system_proxy_settings();

// The proxy list that the configuration script (or detection) gives for `url`, in Windows'
// form; none for a direct connection or when no script can be found or run. Blocking: the
// script may be fetched and run.
std::optional<std::string> auto_proxy_for(const ProxySettings& settings, std::string_view url);

// Of a Windows proxy list, the proxy for an address of `scheme` ("http", "https") in libcurl's
// form ("host:port", "socks4a://host:port"); empty when the list has none for it.
std::string proxy_for_scheme(std::string_view list, std::string_view scheme);

// Whether a bypass list's "<local>" sends `host` (as in an address, IPv6 in brackets) past the
// proxy: Windows takes it for every name without a dot, which libcurl's list cannot say.
bool bypassed_as_local(std::string_view bypass, std::string_view host);

// A Windows bypass list in libcurl's form (CURLOPT_NOPROXY): "*.example.com" becomes
// ".example.com", and "<local>" (names without a dot) the loopback names. Patterns with a
// wildcard elsewhere have no libcurl form and are left out.
std::string no_proxy_from_bypass(std::string_view bypass);

}  // namespace talven::platform
