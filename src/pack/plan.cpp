#include "pack/plan.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "core/hash.hpp"
#include "pack/address.hpp"
#include "pack/records.hpp"

namespace talven::pack {

namespace {

// The metadata entries of one index and the plan they go into, shared by the stage and the
// tasks that fetch them.
// Each planned file keeps its entry's position in the index, so that files of one path stay in
// index order whichever fetch finishes first.
struct DocumentQueue {
  std::vector<IndexEntry> entries;
  std::vector<std::size_t> positions;  // index position of each of `entries`
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  // Guarded by `mutex`: the planned files as they come, and the index position of each.
  std::vector<PlannedFile> plan;
  std::vector<std::size_t> plan_positions;

  void add(std::size_t position, PlannedFile file) {
    std::lock_guard lock(mutex);
    plan.push_back(std::move(file));
    plan_positions.push_back(position);
  }
};

// Resolves entries from the queue one after another until none is left, adding their files to
// the shared plan; the first failure ends it with that failure. Each entry holds a permit while
// it is resolved, like any entry task.
runtime::Task<Result<std::size_t>> fetch_documents(std::shared_ptr<DocumentQueue> queue,
                                                   net::Url index_url,
                                                   std::string index_hash_format,
                                                   std::shared_ptr<runtime::AsyncSemaphore> permits,
                                                   std::shared_ptr<net::HttpClient> client) {
  std::size_t resolved = 0;
  for (std::size_t i = queue->next++; i < queue->entries.size(); i = queue->next++) {
    // Made outside the co_await: the entry is an aggregate, see the g++ 12 note in runtime.hpp.
    auto resolving = fetch_entry_meta(index_url, std::move(queue->entries[i]), index_hash_format,
                                      permits, client);
    auto file = co_await std::move(resolving);
    if (!file) co_return fail(std::move(file.error()));
    if (*file) queue->add(queue->positions[i], std::move(**file));
    ++resolved;
  }
  co_return resolved;
}

}  // namespace

runtime::Task<Result<PackPlan>> plan_pack(std::shared_ptr<net::HttpClient> client,
                                          net::Url pack_address) {
  // pack.toml is a short description; the index lists every file and may be long.
  auto pack_bytes =
      co_await net::fetch_bytes(*client, pack_address.href(), client->options().limits.document);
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

  // Metadata entries are fetched by eight tasks that each take the next unfetched entry as they
  // become free, so at most eight fetches (and eight tasks) exist however long the index is.
  // Plain entries need no request and are resolved right here meanwhile. The first failure, of
  // either kind, ends the stage and abandons the fetches still running.
  auto documents = std::make_shared<DocumentQueue>();
  documents->plan.reserve(index->files.size());
  documents->plan_positions.reserve(index->files.size());
  const auto documents_count = static_cast<std::size_t>(std::count_if(
      index->files.begin(), index->files.end(), [](const IndexEntry& e) { return e.metafile; }));
  documents->entries.reserve(documents_count);
  documents->positions.reserve(documents_count);
  std::vector<std::pair<std::size_t, IndexEntry>> plain;
  plain.reserve(index->files.size() - documents_count);
  for (std::size_t position = 0; position < index->files.size(); ++position) {
    auto& entry = index->files[position];
    if (entry.metafile) {
      documents->entries.push_back(std::move(entry));
      documents->positions.push_back(position);
    } else {
      plain.emplace_back(position, std::move(entry));
    }
  }
  index->files.clear();
  index->files.shrink_to_fit();
  auto permits = std::make_shared<runtime::AsyncSemaphore>(entry_permits);
  runtime::TaskSet<std::size_t> tasks;
  const std::size_t fetchers = std::min(entry_permits, documents->entries.size());
  for (std::size_t i = 0; i < fetchers; ++i) {
    tasks.spawn(fetch_documents(documents, *index_url, index->hash_format, permits, client));
  }
  for (const auto& [position, entry] : plain) {
    auto file = plan_plain_entry(*index_url, entry, index->hash_format);
    if (!file) {
      tasks.cancel_all();
      co_return fail(std::move(file.error()));
    }
    documents->add(position, std::move(*file));
  }
  plain = {};
  while (auto finished = co_await tasks.next()) {
    if (!*finished) {
      tasks.cancel_all();
      co_return fail(std::move(finished->error()));
    }
  }
  // Every task has finished: nothing adds to the plan any more.
  std::vector<PlannedFile> plan;
  std::vector<std::size_t> positions;
  {
    std::lock_guard lock(documents->mutex);
    plan = std::move(documents->plan);
    positions = std::move(documents->plan_positions);
  }
  // Equal paths keep the index's order, not the order in which their fetches finished, so which
  // of them is downloaded last does not depend on timing; each stays a planned file of its own.
  // Numbers are sorted and the files then moved into place, so the plan exists only once.
  std::vector<std::size_t> order(plan.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (plan[a].path != plan[b].path) return plan[a].path < plan[b].path;
    return positions[a] < positions[b];
  });
  positions = {};
  // Place k takes the file at order[k]: each cycle of the permutation is followed once.
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    PlannedFile first = std::move(plan[start]);
    std::size_t at = start;
    for (;;) {
      const std::size_t from = std::exchange(order[at], at);
      if (from == start) {
        plan[at] = std::move(first);
        break;
      }
      plan[at] = std::move(plan[from]);
      at = from;
    }
  }

  PackPlan result;
  result.pack = PackMeta{pack_toml->name, pack_toml->version.value_or(""), minecraft->second,
                         neoforge->second};
  result.files = std::move(plan);
  co_return result;
}

}  // namespace talven::pack
