#pragma once
// The pack-reading stage of a prepare run: pack.toml, the index it names (checked against its
// digest), and every index entry resolved into a planned file, eight at a time.
#include <memory>
#include <vector>

#include "core/result.hpp"
#include "core/state.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "pack/entries.hpp"
#include "runtime/runtime.hpp"

namespace talven::pack {

inline constexpr std::size_t entry_permits = 8;

struct PackPlan {
  PackMeta pack;
  std::vector<PlannedFile> files;  // sorted by path in ascending byte order
};

// Every failure here is one the prepare run may answer with the recorded pack instead.
runtime::Task<Result<PackPlan>> plan_pack(std::shared_ptr<net::HttpClient> client, net::Url pack_address);

}  // namespace talven::pack
