#include "pack/plan.hpp"

#include <algorithm>

#include "core/hash.hpp"
#include "pack/address.hpp"
#include "pack/records.hpp"

namespace talven::pack {

runtime::Task<Result<PackPlan>> plan_pack(std::shared_ptr<net::HttpClient> client, net::Url pack_address) {
  auto pack_bytes = co_await net::fetch_bytes(*client, pack_address.href());
  if (!pack_bytes) co_return fail(pack_bytes.error());
  auto pack_toml = read_toml<PackToml>(*pack_bytes, "pack.toml");
  if (!pack_toml) co_return fail(pack_toml.error());

  const auto minecraft = pack_toml->versions.find("minecraft");
  if (minecraft == pack_toml->versions.end()) co_return fail("pack.toml nennt keine Minecraft-Version.");
  const auto neoforge = pack_toml->versions.find("neoforge");
  if (neoforge == pack_toml->versions.end()) co_return fail("Das Modpack nutzt kein NeoForge.");

  auto index_url = join_pack_url(pack_address, pack_toml->index.file);
  if (!index_url) co_return fail(index_url.error());
  auto index_bytes = co_await net::fetch_bytes(*client, index_url->href());
  if (!index_bytes) co_return fail(index_bytes.error());
  // The format is looked at only now, so an unsupported one shows once the index has arrived.
  auto index_hash = parse_hash(pack_toml->index.hash_format, pack_toml->index.hash);
  if (!index_hash) co_return fail(index_hash.error());
  if (auto verified = verify_hash(*index_bytes, *index_hash, "index.toml"); !verified) {
    co_return fail(verified.error());
  }
  auto index = read_toml<IndexToml>(*index_bytes, "index.toml");
  if (!index) co_return fail(index.error());

  // Every entry is a task of its own, all started up front; the permits let eight work at once.
  auto permits = std::make_shared<runtime::AsyncSemaphore>(entry_permits);
  runtime::TaskSet<std::optional<PlannedFile>> tasks;
  for (const auto& entry : index->files) {
    tasks.spawn(fetch_entry_meta(*index_url, entry, index->hash_format, permits, client));
  }
  std::vector<PlannedFile> plan;
  while (auto finished = co_await tasks.next()) {
    if (!*finished) {
      tasks.cancel_all();  // the first failure ends the stage; the rest are not waited for
      co_return fail(finished->error());
    }
    if (**finished) plan.push_back(std::move(***finished));
  }
  // Equal paths keep their order of arrival; each stays a planned file of its own.
  std::stable_sort(plan.begin(), plan.end(),
                   [](const PlannedFile& a, const PlannedFile& b) { return a.path < b.path; });

  PackPlan result;
  result.pack = PackMeta{pack_toml->name, pack_toml->version.value_or(""), minecraft->second,
                         neoforge->second};
  result.files = std::move(plan);
  co_return result;
}

}  // namespace talven::pack
