#pragma once
// The resolver's list (getaddrinfo's addrinfo, GetAddrInfoW's ADDRINFOW) as our addresses.
#include <cstring>
#include <vector>

#include "platform/platform.hpp"

namespace talven::platform::detail {

// IPv4 and IPv6 only, in the resolver's order; the caller frees the list.
template <class Info>
std::vector<SocketAddress> socket_addresses(const Info* found) {
  std::vector<SocketAddress> addresses;
  for (const Info* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    SocketAddress address;
    if (ai->ai_addrlen > address.bytes.size()) continue;
    std::memcpy(address.bytes.data(), ai->ai_addr, ai->ai_addrlen);
    address.size = ai->ai_addrlen;
    addresses.push_back(address);
  }
  return addresses;
}

}  // namespace talven::platform::detail
