#include "pack/plan.hpp"

#include <algorithm>

#include "core/hash.hpp"
#include "pack/address.hpp"
#include "pack/records.hpp"

namespace talven::pack {

runtime::Task<Result<PackPlan>> plan_pack(std::shared_ptr<net::HttpClient> client,
                                          net::Url pack_address) {
  auto pack_bytes = co_await net::fetch_bytes(*client, pack_address.href());
  if (!pack_bytes) co_return fail(pack_bytes.error());
  auto pack_toml = read_toml<PackToml>(*pack_bytes, "pack.toml");
  if (!pack_toml) co_return fail(pack_toml.error());

  const auto minecraft = pack_toml->versions.find("minecraft");
  if (minecraft == pack_toml->versions.end())
    co_return fail("pack.toml nennt keine Minecraft-Version.");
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

  // The documents are read; only the entries are needed from here on.
  pack_bytes->clear();
  pack_bytes->shrink_to_fit();
  index_bytes->clear();
  index_bytes->shrink_to_fit();

  // Plain entries are resolved right here, in file order: they need no request. A metadata entry
  // becomes a task only when one of the eight permits is free, so at most eight tasks (and
  // fetches) exist at a time however long the index is. Results are taken as tasks finish; the
  // first failure, of either kind, ends the stage and abandons the tasks still running.
  auto permits = std::make_shared<runtime::AsyncSemaphore>(entry_permits);
  runtime::TaskSet<std::optional<PlannedFile>> tasks;
  std::size_t running = 0;
  std::vector<PlannedFile> plan;
  plan.reserve(index->files.size());
  auto settle = [&](Result<std::optional<PlannedFile>>& finished) -> bool {
    if (!finished) {
      tasks.cancel_all();
      return false;
    }
    if (*finished) plan.push_back(std::move(**finished));
    return true;
  };
  for (auto& entry : index->files) {
    if (!entry.metafile) {
      auto file = plan_plain_entry(*index_url, entry, index->hash_format);
      if (!file) {
        tasks.cancel_all();
        co_return fail(std::move(file.error()));
      }
      plan.push_back(std::move(*file));
      continue;
    }
    while (running >= entry_permits) {
      auto finished = co_await tasks.next();  // never empty while tasks are running
      --running;
      if (finished && !settle(*finished)) co_return fail(std::move(finished->error()));
    }
    tasks.spawn(
        fetch_entry_meta(*index_url, std::move(entry), index->hash_format, permits, client));
    ++running;
  }
  index->files.clear();
  index->files.shrink_to_fit();
  while (auto finished = co_await tasks.next()) {
    if (!settle(*finished)) co_return fail(std::move(finished->error()));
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
