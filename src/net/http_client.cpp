#include "net/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "build_settings.hpp"
#include "net/http_status.hpp"
#include "net/url.hpp"
#include "platform/platform.hpp"
#include "platform/proxy.hpp"

// The client runs libcurl's own event loop (curl_multi_poll) on one network thread. Every curl
// handle is touched on that thread only; other threads hand it commands through a queue and wake
// it with curl_multi_wakeup, and it hands results back by posting to the awaiting task's
// executor. So no worker thread waits for a transfer, and no lock is held around curl.

namespace talven::net {

namespace asio = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

std::string launcher_user_agent() { return "TalvenLauncher/" + std::string(build::version); }

namespace detail {

// Redirects followed before giving up. Newer libcurl releases stop at 30 by default; the one
// here would follow a redirect loop for ever.
constexpr long max_redirects = 30;
// How much libcurl reads from a connection at once.
constexpr long receive_buffer = 512 * 1024;
// A Content-Length is trusted this far for reserving memory up front.
constexpr curl_off_t max_reserve = 256 * 1024 * 1024;
// Streamed bodies' buffers and finished transfers' handles kept for the next transfers: two
// buffers each for four at a time. Dropped once no transfer has run for a while.
constexpr std::size_t max_pooled_buffers = 8;
constexpr std::chrono::seconds keep_pooled{2};

const std::string send_error = "error sending request";
const std::string redirect_error = "error following redirect";
const std::string body_error = "request or response body error";
const std::string builder_error = "builder error";

struct Head {
  int status = 0;
  std::string url;
};
using BodyResult = Result<std::string>;
using HeadResult = Result<Head>;
using ChunkResult = Result<std::optional<std::string>>;
using DrainResult = Result<bool>;

// One suspended operation of a task: completed exactly once, always by a post to the task's own
// executor. The cancellation slot is cleared there too, since the task emits on that executor.
template <class Payload>
struct Waiter {
  std::move_only_function<void(error_code, Payload)> handler;
  asio::any_io_executor resume_on;
  asio::cancellation_slot slot;

  explicit operator bool() const { return static_cast<bool>(handler); }

  void complete(error_code error, Payload value) {
    auto h = std::move(handler);
    handler = nullptr;
    asio::post(resume_on, [h = std::move(h), slot = slot, error,
                           value = std::move(value)]() mutable {
      slot.clear();
      h(error, std::move(value));
    });
  }
  void succeed(Payload value) { complete({}, std::move(value)); }
  void abort() { complete(asio::error::operation_aborted, Payload{}); }
};

// One GET. Every field is touched on the network thread only, except `peak` (atomic).
struct Transfer : std::enable_shared_from_this<Transfer> {
  Engine* engine = nullptr;
  bool streamed = false;
  std::size_t buffer_limit = 0;
  std::string address;  // the request's address, serialised
  // The system's proxy for it ("" for none); unset: libcurl decides from the environment.
  std::optional<std::string> proxy;
  CURL* easy = nullptr;

  // The response whose head is being read.
  std::string reason;     // as sent on the status line
  bool location = false;  // a non-empty Location header
  int follows = 0;        // redirects libcurl went on to follow
  std::string location_value;  // the Location header of the response being read
  // Where the last redirect pointed, resolved: libcurl built without a scheme does not take it
  // on as its address before refusing it.
  std::string redirect_target;
  bool head_done = false;
  bool body_started = false;  // the final response's head passed: what follows is its body
  std::optional<std::string> decided;  // a failure found here rather than by libcurl

  // The whole body, or the streamed bytes the reader has not taken yet.
  std::string body;
  bool paused = false;
  bool dirty = false;  // queued to hand its bytes to a waiting reader

  // A drained body: the sink works on `spare` on the blocking pool while `body` fills; the two
  // swap when it is done. While `sink_busy`, only that job touches `sink` and `spare`.
  HttpResponse::BodySink sink;
  HttpResponse::BodyEnd end;  // run by the job that hands the sink the body's last piece
  bool end_done = false;      // `end` ran
  std::string spare;
  bool sink_busy = false;
  // The client, for the sink jobs: the engine outlives one in flight. Dropped before the drain's
  // waiter resumes, while its task still holds the client, so the last reference never goes
  // on the network thread.
  std::shared_ptr<const void> keep_client;

  bool sent = false;  // a request went out, so the stall clock runs
  Clock::time_point last_activity;
  // The speed floor's current span: since when, and the bytes received in it.
  Clock::time_point span_start;
  std::uint64_t span_bytes = 0;

  std::uint64_t max_body = 0;  // the body's bound
  std::uint64_t received = 0;  // body bytes taken so far
  curl_off_t declared = -1;    // the final response's Content-Length, if it gave one

  bool finished = false;
  bool cancelled = false;
  std::optional<std::string> error;

  Waiter<BodyResult> whole;
  Waiter<HeadResult> head;
  Waiter<ChunkResult> chunk;
  Waiter<DrainResult> drain;

  std::atomic<std::size_t> peak{0};
};

// The proxy that the user set up in the system (Windows' Internet Options), for systems where
// libcurl does not read it itself. Proxy variables in the environment win, as they do for
// libcurl's own tools: then this is not made at all.
class SystemProxy {
 public:
  static std::unique_ptr<SystemProxy> read() {
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      if (auto value = platform::env_var(name); value && !value->empty()) return nullptr;
    }
    auto settings = platform::system_proxy_settings();
    if (!settings) return nullptr;
    return std::unique_ptr<SystemProxy>(new SystemProxy(std::move(*settings)));
  }

  // The proxy for the address in libcurl's form, "" for a direct connection; none when the
  // configuration script has not been asked for the address's origin yet (see resolve).
  std::optional<std::string> known(std::string_view address) const {
    // This machine itself is never reached through a proxy, as Windows has it unless the bypass
    // list says "<-loopback>"; nor is a script asked about it.
    if (is_loopback(host_of(address))) return std::string();
    if (!scripted()) {
      if (platform::bypassed_as_local(settings_.bypass, host_of(address))) return std::string();
      return platform::proxy_for_scheme(settings_.proxy, scheme_of(address));
    }
    std::lock_guard lock(mutex_);
    const auto it = by_origin_.find(origin_of(address));
    if (it == by_origin_.end()) return std::nullopt;
    return it->second;
  }

  // Blocking: runs the configuration script (fetched, or found on the network, the first time)
  // once per origin. When it gives nothing the fixed proxy counts, as it does for Windows.
  std::string resolve(std::string_view address) {
    const auto list = platform::auto_proxy_for(settings_, address);
    std::string proxy =
        platform::proxy_for_scheme(list ? *list : settings_.proxy, scheme_of(address));
    std::lock_guard lock(mutex_);
    by_origin_.insert_or_assign(std::string(origin_of(address)), proxy);
    return proxy;
  }

  const std::string& no_proxy() const { return no_proxy_; }

 private:
  explicit SystemProxy(platform::ProxySettings settings)
      : settings_(std::move(settings)),
        no_proxy_(platform::no_proxy_from_bypass(settings_.bypass)) {}

  bool scripted() const { return settings_.auto_detect || !settings_.auto_config_url.empty(); }

  static std::string_view scheme_of(std::string_view address) {
    return address.substr(0, address.find(':'));
  }
  // The host of a serialised address: "[::1]" keeps its brackets.
  static std::string_view host_of(std::string_view address) {
    std::string_view origin = origin_of(address);
    const auto start = origin.find("://");
    if (start == std::string_view::npos) return {};
    origin.remove_prefix(start + 3);
    if (const auto at = origin.rfind('@'); at != std::string_view::npos) {
      origin.remove_prefix(at + 1);
    }
    const auto port = origin.rfind(':');
    if (port != std::string_view::npos && origin.find(']', port) == std::string_view::npos) {
      origin = origin.substr(0, port);
    }
    return origin;
  }
  static bool is_loopback(std::string_view host) {
    return host == "localhost" || host.ends_with(".localhost") || host.starts_with("127.") ||
           host == "[::1]";
  }
  // "https://host:port" of a serialised address.
  static std::string_view origin_of(std::string_view address) {
    const auto start = address.find("://");
    if (start == std::string_view::npos) return address;
    return address.substr(0, address.find_first_of("/?#", start + 3));
  }

  const platform::ProxySettings settings_;
  const std::string no_proxy_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> by_origin_;  // guarded by mutex_
};

class Engine {
 public:
  static Result<std::unique_ptr<Engine>> create(const HttpClientOptions& options);
  ~Engine();

  // From any thread: runs `command` on the network thread.
  void post(std::move_only_function<void()> command);

  Result<std::shared_ptr<Transfer>> prepare(std::string_view url, bool streamed,
                                            std::optional<std::uint64_t> max_body = {});

  // The system's proxy settings, when they decide the proxy rather than the environment.
  SystemProxy* system_proxy() const { return system_proxy_.get(); }

  // Network thread only.
  void start(const std::shared_ptr<Transfer>& t);
  void cancel(Transfer& t);
  void request_chunk(const std::shared_ptr<Transfer>& t, Waiter<ChunkResult> waiter);
  void request_drain(const std::shared_ptr<Transfer>& t, Waiter<DrainResult> waiter,
                     HttpResponse::BodySink sink, HttpResponse::BodyEnd end,
                     std::shared_ptr<const void> keep_client);

 private:
  Engine(const HttpClientOptions& options, CURLM* multi, CURLSH* share)
      : user_agent_(options.user_agent),
        ca_file_(options.ca_file),
        protocols_(options.https_only ? "https" : "http,https"),
        stall_limit_(options.stall_limit),
        floor_(options.speed_floor),
        limits_(options.limits),
        buffer_limit_(options.stream_buffer_limit),
        multi_(multi),
        share_(share) {}

  void run();
  void finish(Transfer& t, CURLcode code);
  void settle(Transfer& t);
  void give_chunk(Transfer& t);
  void feed_sink(Transfer& t);
  void sink_done(Transfer& t, bool more, bool ended);
  void end_drain(Transfer& t);
  void complete_drain(Transfer& t, error_code error, DrainResult result);
  std::string take_buffer();
  void drop_idle();
  void give_buffer(std::string buffer);
  void release(Transfer& t);
  void check_stalls();
  int wait_ms() const;
  std::string current_address(const Transfer& t) const;
  std::string describe(const Transfer& t, CURLcode code) const;
  std::string too_large(const Transfer& t) const;
  std::string too_slow(const Transfer& t) const;
  // A new span of the speed floor begins now.
  static void restart_span(Transfer& t) {
    t.span_start = Clock::now();
    t.span_bytes = 0;
  }
  // What went wrong with the proxy on the way, as words for the description; empty when the
  // failure was not the proxy's.
  static std::string proxy_failure(const Transfer& t, CURLcode code);

  static size_t on_header(char* data, size_t size, size_t count, void* user);
  static size_t on_body(char* data, size_t size, size_t count, void* user);
  static int on_request(void* user, char*, char*, int, int);
  bool end_of_head(Transfer& t);

  std::string user_agent_;
  std::string ca_file_;
  std::unique_ptr<SystemProxy> system_proxy_ = SystemProxy::read();
  std::string protocols_;  // for the request and every redirect
  std::chrono::milliseconds stall_limit_;
  SpeedFloor floor_;
  BodyLimits limits_;
  std::size_t buffer_limit_;
  CURLM* multi_;
  CURLSH* share_;

  std::mutex mutex_;
  std::vector<std::move_only_function<void()>> commands_;  // guarded by mutex_
  bool stop_ = false;                                      // guarded by mutex_
  std::thread thread_;

  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;
  // Room for streamed bodies, reused while transfers follow each other: fresh memory for every
  // file costs a page fault per page, twice over (our copy and the write into the file).
  std::vector<std::string> buffers_;
  // Handles of finished transfers for the next ones, for the same reason: each has its own
  // receive buffer.
  std::vector<CURL*> idle_;
  std::optional<Clock::time_point> idle_since_;  // when the last transfer ended, if none runs
  std::vector<std::shared_ptr<Transfer>> dirty_;
};

Result<std::unique_ptr<Engine>> Engine::create(const HttpClientOptions& options) {
  CURLM* multi = curl_multi_init();
  CURLSH* share = curl_share_init();
  if (multi == nullptr || share == nullptr) {
    if (multi) curl_multi_cleanup(multi);
    if (share) curl_share_cleanup(share);
    return fail("libcurl could not create its transfer handles");
  }
  // One pool for every request: connections live in the multi handle, name lookups and TLS
  // sessions are shared through the share handle. All on one thread, so no locks are needed.
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  std::unique_ptr<Engine> engine(new Engine(options, multi, share));
  try {
    engine->thread_ = std::thread([e = engine.get()] { e->run(); });
  } catch (const std::system_error& error) {
    return fail(std::string("the HTTP client's network thread cannot start: ") + error.what());
  }
  return engine;
}

Engine::~Engine() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  curl_multi_wakeup(multi_);
  thread_.join();
  curl_multi_cleanup(multi_);
  curl_share_cleanup(share_);
}

void Engine::post(std::move_only_function<void()> command) {
  {
    std::lock_guard lock(mutex_);
    commands_.push_back(std::move(command));
  }
  curl_multi_wakeup(multi_);
}

Result<std::shared_ptr<Transfer>> Engine::prepare(std::string_view url, bool streamed,
                                                  std::optional<std::uint64_t> max_body) {
  auto parsed = Url::parse(url);
  if (!parsed) return fail(builder_error);
  if (parsed->scheme() != "http" && parsed->scheme() != "https") {
    return fail(builder_error + for_url(parsed->href()));
  }
  auto t = std::make_shared<Transfer>();
  t->engine = this;
  t->streamed = streamed;
  t->buffer_limit = buffer_limit_;
  t->max_body = max_body.value_or(streamed ? limits_.streamed : limits_.memory);
  t->address = parsed->href();
  return t;
}

void Engine::run() {
  for (;;) {
    std::vector<std::move_only_function<void()>> batch;
    bool stop;
    {
      std::lock_guard lock(mutex_);
      batch.swap(commands_);
      stop = stop_;
    }
    for (auto& command : batch) command();
    batch.clear();
    if (stop) break;

    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      auto it = active_.find(message->easy_handle);
      if (it == active_.end()) continue;
      std::shared_ptr<Transfer> t = it->second;
      finish(*t, message->data.result);
    }
    for (auto& t : std::exchange(dirty_, {})) {
      t->dirty = false;
      if (t->body.empty()) continue;
      if (t->chunk) {
        give_chunk(*t);
      } else if (t->drain && !t->sink_busy) {
        feed_sink(*t);
      }
    }
    check_stalls();
    // An idle client keeps no buffers and no handles for long.
    if (idle_since_ && Clock::now() - *idle_since_ >= keep_pooled) {
      idle_since_.reset();
      drop_idle();
    }
    curl_multi_poll(multi_, nullptr, 0, wait_ms(), nullptr);
  }
  std::vector<std::shared_ptr<Transfer>> left;
  for (auto& [easy, t] : active_) left.push_back(t);
  for (auto& t : left) cancel(*t);
  drop_idle();
}

void Engine::start(const std::shared_ptr<Transfer>& t) {
  idle_since_.reset();
  CURL* easy = nullptr;
  if (!idle_.empty()) {
    easy = idle_.back();
    idle_.pop_back();
    curl_easy_reset(easy);  // keeps its receive buffer, drops every option
  } else {
    easy = curl_easy_init();
  }
  if (easy == nullptr) {
    t->finished = true;
    t->error = builder_error + for_url(t->address);
    settle(*t);
    return;
  }
  curl_easy_setopt(easy, CURLOPT_URL, t->address.c_str());
  curl_easy_setopt(easy, CURLOPT_USERAGENT, user_agent_.c_str());
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, max_redirects);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols_.c_str());
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols_.c_str());
  // A proxy's answer to CONNECT is not the server's response head.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_SHARE, share_);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, receive_buffer);
  // The process ignores SIGPIPE once (see create); otherwise libcurl would change the signal's
  // handler and back around every step of every transfer.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, t.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Engine::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Engine::on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Engine::on_request);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, t.get());
  if (!ca_file_.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file_.c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }
  // Schannel fails a certificate whose revocation cannot be checked at all (no distribution
  // point, a proxy that blocks the list); a revoked one still fails. Other TLS layers ignore it.
  curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  if (t->proxy) {
    curl_easy_setopt(easy, CURLOPT_PROXY, t->proxy->c_str());
    if (!system_proxy_->no_proxy().empty()) {
      curl_easy_setopt(easy, CURLOPT_NOPROXY, system_proxy_->no_proxy().c_str());
    }
  }
  if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
    curl_easy_cleanup(easy);
    t->finished = true;
    t->error = builder_error + for_url(t->address);
    settle(*t);
    return;
  }
  t->easy = easy;
  active_.emplace(easy, t);
}

void Engine::release(Transfer& t) {
  if (t.easy == nullptr) return;
  CURL* easy = std::exchange(t.easy, nullptr);
  curl_multi_remove_handle(multi_, easy);
  active_.erase(easy);  // may drop the last reference but one: callers hold their own
  if (idle_.size() < max_pooled_buffers) {
    idle_.push_back(easy);
  } else {
    curl_easy_cleanup(easy);
  }
  if (active_.empty()) idle_since_ = Clock::now();
}

void Engine::drop_idle() {
  for (CURL* easy : std::exchange(idle_, {})) curl_easy_cleanup(easy);
  buffers_ = {};
}

void Engine::cancel(Transfer& t) {
  if (t.finished) return;
  auto keep = t.shared_from_this();
  t.finished = true;
  t.cancelled = true;
  release(t);
  t.body.clear();
  t.body.shrink_to_fit();
  if (t.whole) t.whole.abort();
  if (t.head) t.head.abort();
  if (t.chunk) t.chunk.abort();
  // A sink at work still uses the awaiting task's state: that task resumes once it is done.
  if (t.drain && !t.sink_busy) complete_drain(t, asio::error::operation_aborted, false);
}

void Engine::finish(Transfer& t, CURLcode code) {
  if (t.finished) return;
  auto keep = t.shared_from_this();
  std::optional<std::string> error = t.decided;
  if (!error && code != CURLE_OK) error = describe(t, code);
  if (!error && !t.head_done) error = send_error + for_url(current_address(t));
  release(t);
  t.finished = true;
  t.error = std::move(error);
  settle(t);
}

// Hands a finished transfer's outcome to whoever waits for it.
void Engine::settle(Transfer& t) {
  if (t.whole) {
    if (t.error) {
      t.body.clear();
      t.whole.succeed(fail(*t.error));
    } else {
      t.whole.succeed(std::move(t.body));
    }
  }
  if (t.head) t.head.succeed(fail(t.error.value_or(send_error + for_url(t.address))));
  if (t.chunk) {
    if (!t.body.empty()) {
      give_chunk(t);
    } else if (t.error) {
      t.chunk.succeed(fail(*t.error));
    } else {
      t.chunk.succeed(std::nullopt);
    }
  }
  if (t.drain && !t.sink_busy) {
    // The sink takes what came before the end first.
    if (!t.body.empty()) {
      feed_sink(t);
    } else {
      end_drain(t);
    }
  }
}

void Engine::end_drain(Transfer& t) {
  if (t.error) {
    complete_drain(t, {}, fail(*t.error));
    return;
  }
  if (t.end && !t.end_done) {
    // The body's end became known only after its last piece was handed over (or it had none).
    t.sink_busy = true;
    asio::post(runtime::blocking_executor(),
               [t = t.shared_from_this(), keep = t.keep_client]() mutable {
                 try {
                   t->end();
                 } catch (...) {
                 }
                 Engine* engine = t->engine;
                 engine->post(
                     [t = std::move(t)]() mutable { t->engine->sink_done(*t, true, true); });
               });
    return;
  }
  complete_drain(t, {}, true);
}

void Engine::complete_drain(Transfer& t, error_code error, DrainResult result) {
  t.keep_client.reset();
  t.sink = nullptr;
  t.end = nullptr;
  give_buffer(std::exchange(t.body, {}));
  give_buffer(std::exchange(t.spare, {}));
  t.drain.complete(error, std::move(result));
}

std::string Engine::take_buffer() {
  if (buffers_.empty()) {
    std::string fresh;
    fresh.reserve(buffer_limit_);
    return fresh;
  }
  std::string buffer = std::move(buffers_.back());
  buffers_.pop_back();
  return buffer;
}

void Engine::give_buffer(std::string buffer) {
  if (buffer.capacity() < buffer_limit_ || buffers_.size() >= max_pooled_buffers) return;
  buffer.clear();
  buffers_.push_back(std::move(buffer));
}

void Engine::feed_sink(Transfer& t) {
  std::swap(t.body, t.spare);  // the reader's buffer goes; the empty one, with its room, fills
  t.sink_busy = true;
  // The whole body has arrived and this is its last piece: the end runs in the same job.
  const bool last = t.finished && !t.error && t.end && !t.end_done;
  // The job keeps the engine alive until its answer is queued, whatever happens to the client.
  asio::post(runtime::blocking_executor(),
             [t = t.shared_from_this(), keep = t.keep_client, last]() mutable {
               bool more = false;
               try {
                 more = t->sink(t->spare);
               } catch (...) {
                 more = false;
               }
               const bool ended = more && last;
               if (ended) {
                 try {
                   t->end();
                 } catch (...) {
                 }
               }
               Engine* engine = t->engine;
               engine->post([t = std::move(t), more, ended]() mutable {
                 t->engine->sink_done(*t, more, ended);
               });
             });
  if (t.paused && !t.finished) {
    t.paused = false;
    t.last_activity = Clock::now();
    restart_span(t);
    curl_easy_pause(t.easy, CURLPAUSE_CONT);  // may hand over the held-back bytes at once
  }
}

void Engine::sink_done(Transfer& t, bool more, bool ended) {
  t.sink_busy = false;
  if (ended) t.end_done = true;
  t.spare.clear();  // keeps its room for the next swap
  if (t.cancelled) {
    if (t.drain) complete_drain(t, asio::error::operation_aborted, false);
    return;
  }
  if (!more) {
    // The sink stopped: nothing more is wanted from this transfer.
    auto keep = t.shared_from_this();
    t.finished = true;
    release(t);
    t.body.clear();
    complete_drain(t, {}, false);
    return;
  }
  if (!t.body.empty()) {
    feed_sink(t);
  } else if (t.finished) {
    end_drain(t);
  }
}

void Engine::give_chunk(Transfer& t) {
  std::string bytes = std::exchange(t.body, {});
  t.chunk.succeed(std::optional<std::string>(std::move(bytes)));
  if (t.paused && !t.finished) {
    t.paused = false;
    t.last_activity = Clock::now();
    restart_span(t);
    curl_easy_pause(t.easy, CURLPAUSE_CONT);  // may hand over the held-back bytes at once
  }
}

void Engine::request_chunk(const std::shared_ptr<Transfer>& t, Waiter<ChunkResult> waiter) {
  if (t->cancelled) {
    waiter.abort();
    return;
  }
  if (t->chunk) {  // a second reader at the same time
    waiter.succeed(fail(body_error + for_url(t->address)));
    return;
  }
  t->chunk = std::move(waiter);
  if (!t->body.empty()) {
    give_chunk(*t);
  } else if (t->finished) {
    settle(*t);
  }
}

void Engine::request_drain(const std::shared_ptr<Transfer>& t, Waiter<DrainResult> waiter,
                           HttpResponse::BodySink sink, HttpResponse::BodyEnd end,
                           std::shared_ptr<const void> keep_client) {
  if (t->cancelled) {
    waiter.abort();
    return;
  }
  if (t->chunk || t->drain) {  // a second reader at the same time
    waiter.succeed(fail(body_error + for_url(t->address)));
    return;
  }
  t->drain = std::move(waiter);
  t->sink = std::move(sink);
  t->end = std::move(end);
  if (t->spare.capacity() < buffer_limit_) t->spare = take_buffer();
  t->keep_client = std::move(keep_client);
  if (!t->body.empty()) {
    feed_sink(*t);
  } else if (t->finished) {
    settle(*t);
  }
}

void Engine::check_stalls() {
  auto now = Clock::now();
  std::vector<std::pair<std::shared_ptr<Transfer>, std::string>> stopped;
  for (auto& [easy, t] : active_) {
    if (!t->sent || t->paused) continue;
    if (now - t->last_activity >= stall_limit_) {
      stopped.emplace_back(t, body_error + for_url(current_address(*t)));
    } else if (floor_.bytes_per_second > 0 && now - t->span_start >= floor_.over) {
      // A whole span has passed: its average decides, and the next span begins.
      const auto wanted =
          static_cast<std::uint64_t>(static_cast<double>(floor_.bytes_per_second) *
                                     std::chrono::duration<double>(floor_.over).count());
      if (t->span_bytes < wanted) {
        stopped.emplace_back(t, too_slow(*t));
      } else {
        restart_span(*t);
      }
    }
  }
  for (auto& [t, why] : stopped) {
    t->decided = std::move(why);
    finish(*t, CURLE_OK);
  }
}

int Engine::wait_ms() const {
  // libcurl shortens this to its own next deadline.
  auto wait = std::chrono::milliseconds(60'000);
  auto now = Clock::now();
  if (idle_since_) {
    auto due = std::chrono::ceil<std::chrono::milliseconds>(*idle_since_ + keep_pooled - now);
    wait = std::clamp(due, std::chrono::milliseconds(0), wait);
  }
  for (auto& [easy, t] : active_) {
    if (!t->sent || t->paused) continue;
    auto due = std::chrono::ceil<std::chrono::milliseconds>(t->last_activity + stall_limit_ - now);
    wait = std::clamp(due, std::chrono::milliseconds(0), wait);
    if (floor_.bytes_per_second > 0) {
      due = std::chrono::ceil<std::chrono::milliseconds>(t->span_start + floor_.over - now);
      wait = std::clamp(due, std::chrono::milliseconds(0), wait);
    }
  }
  return static_cast<int>(wait.count());
}

// The address of the request concerned: the one asked for, or where redirects led.
std::string Engine::current_address(const Transfer& t) const {
  if (t.follows == 0 || t.easy == nullptr) return t.address;
  char* effective = nullptr;
  curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective);
  if (effective == nullptr) return t.address;
  auto parsed = Url::parse(effective);
  return parsed ? parsed->href() : std::string(effective);
}

std::string Engine::describe(const Transfer& t, CURLcode code) const {
  std::string where = for_url(current_address(t));
  if (code == CURLE_TOO_MANY_REDIRECTS) return redirect_error + where;
  if ((code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT) && t.follows > 0) {
    // A Location that cannot be followed.
    return redirect_error + (t.redirect_target.empty() ? where : for_url(t.redirect_target));
  }
  if (code == CURLE_URL_MALFORMAT) return builder_error + where;
  if (t.head_done) return body_error + where;
  if (const auto proxy = proxy_failure(t, code); !proxy.empty()) {
    return send_error + " (" + proxy + ")" + where;
  }
  return send_error + where;
}

namespace {

// "16 MiB", "1 KiB", "300 bytes": a bound as a reader takes it in.
std::string size_text(std::uint64_t bytes) {
  constexpr std::pair<std::uint64_t, const char*> units[] = {
      {std::uint64_t{1} << 30, " GiB"}, {std::uint64_t{1} << 20, " MiB"}, {1024, " KiB"}};
  for (const auto& [unit, name] : units) {
    if (bytes >= unit && bytes % unit == 0) return std::to_string(bytes / unit) + name;
  }
  return std::to_string(bytes) + " bytes";
}

std::string time_text(std::chrono::milliseconds time) {
  if (time.count() % 1000 == 0) return std::to_string(time.count() / 1000) + " s";
  return std::to_string(time.count()) + " ms";
}

}  // namespace

std::string Engine::too_large(const Transfer& t) const {
  return body_error + " (larger than " + size_text(t.max_body) + ")" + for_url(current_address(t));
}

std::string Engine::too_slow(const Transfer& t) const {
  return (t.head_done ? body_error : send_error) + " (slower than " +
         size_text(floor_.bytes_per_second) + "/s for " + time_text(floor_.over) + ")" +
         for_url(current_address(t));
}

std::string Engine::proxy_failure(const Transfer& t, CURLcode code) {
  if (t.easy == nullptr) return {};
  const std::string name = t.proxy && !t.proxy->empty() ? "proxy " + *t.proxy : "proxy";
  // The proxy's own answer to CONNECT: the request never reached the server.
  long answer = 0;
  curl_easy_getinfo(t.easy, CURLINFO_HTTP_CONNECTCODE, &answer);
  if (answer >= 300) {
    const auto reason = standard_reason(static_cast<int>(answer));
    return name + " answered " + std::to_string(answer) + " " +
           (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
  }
  if (code == CURLE_COULDNT_RESOLVE_PROXY) return name + " not found";
  // With a proxy set, the only connection made is the one to the proxy.
  if (code == CURLE_COULDNT_CONNECT && t.proxy && !t.proxy->empty()) {
    long os_error = 0;
    curl_easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &os_error);
#ifdef _WIN32
    const bool refused = os_error == WSAECONNREFUSED;
#else
    const bool refused = os_error == ECONNREFUSED;
#endif
    return name + (refused ? " refused the connection" : " could not be reached");
  }
  return {};
}

int Engine::on_request(void* user, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(user);
  t.sent = true;
  t.last_activity = Clock::now();
  restart_span(t);
  return CURL_PREREQFUNC_OK;
}

size_t Engine::on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  try {
    t.last_activity = Clock::now();
    t.span_bytes += length;
    if (t.head_done) return length;  // trailers
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      // "HTTP/1.1 404 Not Found": the phrase is whatever follows the code and one blank.
      t.location = false;
      t.reason.clear();
      std::size_t blank = line.find(' ');
      if (blank != std::string_view::npos && line.size() > blank + 4 && line[blank + 4] == ' ') {
        t.reason = std::string(line.substr(blank + 5));
      }
      return length;
    }
    if (line.empty()) return t.engine->end_of_head(t) ? length : 0;
    constexpr std::string_view location = "location:";
    if (line.size() >= location.size() &&
        std::equal(location.begin(), location.end(), line.begin(), [](char a, char b) {
          return a == std::tolower(static_cast<unsigned char>(b));
        })) {
      std::string_view value = line.substr(location.size());
      t.location = value.find_first_not_of(" \t") != std::string_view::npos;
      if (t.location) t.location_value = std::string(value.substr(value.find_first_not_of(" \t")));
    }
    return length;
  } catch (...) {
    t.decided = body_error + for_url(t.address);
    return 0;
  }
}

// The blank line after a head: decides whether it is the final response's.
bool Engine::end_of_head(Transfer& t) {
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return true;  // interim
  if (status >= 300 && status < 400 && t.location) {
    ++t.follows;  // libcurl goes on to the next address
    const auto base = Url::parse(current_address(t));
    auto target = Url::parse(t.location_value, base ? &*base : nullptr);
    t.redirect_target = target ? target->href() : t.location_value;
    return true;
  }
  t.head_done = true;
  std::string where = current_address(t);
  if (status >= 400 && status < 600) {
    t.decided = status_error_text(static_cast<int>(status), t.reason) + for_url(where);
    return false;  // stop here: the body of a refused response is not wanted
  }
  curl_off_t length = -1;
  curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  t.declared = length;
  if (length > 0 && static_cast<std::uint64_t>(length) > t.max_body) {
    t.decided = t.engine->too_large(t);
    return false;  // refused before any of it is taken
  }
  if (t.streamed) {
    t.body_started = true;
    if (t.body.empty()) t.body = t.engine->take_buffer();
    if (t.head) t.head.succeed(Head{static_cast<int>(status), std::move(where)});
  } else if (length > 0) {
    t.body.reserve(static_cast<std::size_t>(std::min(length, max_reserve)));
  }
  return true;
}

size_t Engine::on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  try {
    t.last_activity = Clock::now();
    // A body that goes on past what its head declared, or past its bound, ends here.
    if (t.declared >= 0 && t.received + length > static_cast<std::uint64_t>(t.declared)) {
      t.decided = body_error + for_url(t.engine->current_address(t));
      return 0;
    }
    if (t.received + length > t.max_body) {
      t.decided = t.engine->too_large(t);
      return 0;
    }
    if (!t.streamed) {
      t.body.append(data, length);
      t.received += length;
      t.span_bytes += length;
      return length;
    }
    // The reader is behind: libcurl keeps these bytes and stops reading until it catches up.
    if (!t.body.empty() && t.body.size() + length > t.buffer_limit) {
      t.paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    t.body.append(data, length);
    t.received += length;
    t.span_bytes += length;
    if (t.body.size() > t.peak.load(std::memory_order_relaxed)) {
      t.peak.store(t.body.size(), std::memory_order_relaxed);
    }
    if ((t.chunk || (t.drain && !t.sink_busy)) && !t.dirty) {
      t.dirty = true;
      t.engine->dirty_.push_back(t.shared_from_this());
    }
    return length;
  } catch (...) {
    t.decided = body_error + for_url(t.address);
    return 0;
  }
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------

namespace {

using detail::Engine;
using detail::Transfer;
using detail::Waiter;

// Suspends the calling task until the network thread completes the waiter that `attach` hands
// to the transfer. Cancelling the task stops the whole transfer.
template <class Payload, class Attach>
auto await_engine(Engine& engine, std::shared_ptr<Transfer> transfer, const Attach& attach) {
  return asio::async_initiate<const asio::use_awaitable_t<>, void(error_code, Payload)>(
      [&engine, transfer = std::move(transfer), attach = Attach(attach)](auto handler) mutable {
        Waiter<Payload> waiter;
        waiter.slot = asio::get_associated_cancellation_slot(handler);
        waiter.resume_on = asio::get_associated_executor(handler, runtime::executor());
        if (waiter.slot.is_connected()) {
          waiter.slot.assign([&engine, weak = std::weak_ptr<Transfer>(transfer)](
                                 asio::cancellation_type_t) {
            engine.post([&engine, weak] {
              if (auto t = weak.lock()) engine.cancel(*t);
            });
          });
        }
        waiter.handler = std::move(handler);
        engine.post([&engine, transfer = std::move(transfer), waiter = std::move(waiter),
                     attach]() mutable { attach(engine, transfer, std::move(waiter)); });
      },
      asio::use_awaitable);
}

}  // namespace

Result<std::shared_ptr<HttpClient>> HttpClient::create(std::string user_agent) {
  HttpClientOptions options;
  options.user_agent = std::move(user_agent);
  return create(std::move(options));
}

Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpClientOptions options) {
  // A build made for a world of its own trusts that world's authority instead of the system's.
  if (options.ca_file.empty()) options.ca_file = std::string(build::ca_file);
  static std::once_flag once;
  static CURLcode global = CURLE_OK;
  std::call_once(once, [] {
    platform::ignore_broken_pipe();
    global = curl_global_init(CURL_GLOBAL_DEFAULT);
  });
  if (global != CURLE_OK) {
    return fail(std::string("libcurl cannot be set up: ") + curl_easy_strerror(global));
  }
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if ((info->features & CURL_VERSION_SSL) == 0 || info->ssl_version == nullptr) {
    return fail("libcurl was built without TLS");
  }
  auto engine = Engine::create(options);
  if (!engine) return fail(std::move(engine.error()));
  return std::make_shared<HttpClient>(Private{}, std::move(options), std::move(*engine));
}

HttpClient::HttpClient(Private, HttpClientOptions options, std::unique_ptr<Engine> engine)
    : options_(std::move(options)), engine_(std::move(engine)) {}

HttpClient::~HttpClient() = default;

runtime::Task<void> HttpClient::find_proxy(detail::Transfer& transfer) {
  detail::SystemProxy* proxy = engine_->system_proxy();
  if (proxy == nullptr) co_return;
  transfer.proxy = proxy->known(transfer.address);
  if (transfer.proxy) co_return;
  // A configuration script may have to be fetched and run: not on a worker of the run time.
  auto ask = [&] { return proxy->resolve(transfer.address); };
  transfer.proxy = co_await runtime::spawn_blocking(ask);
}

runtime::Task<Result<std::string>> HttpClient::get_bytes(std::string url,
                                                         std::optional<std::uint64_t> max_body) {
  auto self = shared_from_this();  // the client outlives every transfer it runs
  auto transfer = engine_->prepare(url, false, max_body);
  if (!transfer) co_return fail(std::move(transfer.error()));
  co_await find_proxy(**transfer);
  co_return co_await await_engine<detail::BodyResult>(
      *engine_, std::move(*transfer),
      [](Engine& engine, const std::shared_ptr<Transfer>& t, Waiter<detail::BodyResult> w) {
        t->whole = std::move(w);
        engine.start(t);
      });
}

runtime::Task<Result<HttpResponse>> HttpClient::get(std::string url) {
  auto self = shared_from_this();
  auto transfer = engine_->prepare(url, true);
  if (!transfer) co_return fail(std::move(transfer.error()));
  co_await find_proxy(**transfer);
  auto head = co_await await_engine<detail::HeadResult>(
      *engine_, *transfer,
      [](Engine& engine, const std::shared_ptr<Transfer>& t, Waiter<detail::HeadResult> w) {
        t->head = std::move(w);
        engine.start(t);
      });
  if (!head) co_return fail(std::move(head.error()));
  co_return HttpResponse(std::move(self), std::move(*transfer), head->status,
                         std::move(head->url));
}

runtime::Task<std::expected<bool, StreamFailure>> HttpClient::get_into(std::string url,
                                                                       BodySink sink,
                                                                       BodyEnd end) {
  auto self = shared_from_this();
  auto transfer = engine_->prepare(url, true);
  if (!transfer) co_return std::unexpected(StreamFailure{std::move(transfer.error()), true});
  co_await find_proxy(**transfer);
  // Named, not a temporary: see the g++ 12 note in runtime.hpp. Shared, since it is copied.
  auto held = std::make_shared<std::pair<BodySink, BodyEnd>>(std::move(sink), std::move(end));
  // As in drain: the copy that runs moves its client reference on.
  auto attach = [held, keep = std::shared_ptr<const void>(self)](
                    Engine& engine, const std::shared_ptr<Transfer>& t,
                    Waiter<detail::DrainResult> w) mutable {
    engine.request_drain(t, std::move(w), std::move(held->first), std::move(held->second),
                         std::move(keep));
    engine.start(t);
  };
  auto drained = co_await await_engine<detail::DrainResult>(*engine_, *transfer, attach);
  // Written on the network thread before the result was posted here.
  if (!drained) {
    co_return std::unexpected(
        StreamFailure{std::move(drained.error()), !(*transfer)->body_started});
  }
  co_return *drained;
}

HttpResponse& HttpResponse::operator=(HttpResponse&& other) noexcept {
  if (this != &other) {
    abandon();
    client_ = std::move(other.client_);
    transfer_ = std::move(other.transfer_);
    status_ = other.status_;
    url_ = std::move(other.url_);
  }
  return *this;
}

HttpResponse::~HttpResponse() { abandon(); }

void HttpResponse::abandon() {
  if (auto t = std::move(transfer_)) {
    Engine* engine = t->engine;
    engine->post([t = std::move(t)] { t->engine->cancel(*t); });
  }
  client_.reset();
}

runtime::Task<Result<std::optional<std::string>>> HttpResponse::next_chunk() {
  if (!transfer_) co_return fail(detail::body_error);
  co_return co_await await_engine<detail::ChunkResult>(
      *transfer_->engine, transfer_,
      [](Engine& engine, const std::shared_ptr<Transfer>& t, Waiter<detail::ChunkResult> w) {
        engine.request_chunk(t, std::move(w));
      });
}

runtime::Task<Result<bool>> HttpResponse::drain(BodySink sink, BodyEnd end) {
  if (!transfer_) co_return fail(detail::body_error);
  // Named, not a temporary: see the g++ 12 note in runtime.hpp. Shared, since it is copied.
  auto held = std::make_shared<std::pair<BodySink, BodyEnd>>(std::move(sink), std::move(end));
  // The copy that runs moves its client reference on: the copies are destroyed on the network
  // thread, where the last reference must never go.
  auto attach = [held, keep = std::shared_ptr<const void>(client_)](
                    Engine& engine, const std::shared_ptr<Transfer>& t,
                    Waiter<detail::DrainResult> w) mutable {
    engine.request_drain(t, std::move(w), std::move(held->first), std::move(held->second),
                         std::move(keep));
  };
  co_return co_await await_engine<detail::DrainResult>(*transfer_->engine, transfer_, attach);
}

std::size_t HttpResponse::peak_buffered() const {
  return transfer_ ? transfer_->peak.load(std::memory_order_relaxed) : 0;
}

runtime::Task<Result<std::string>> fetch_bytes(HttpClient& client, std::string url,
                                               std::optional<std::uint64_t> max_body) {
  auto body = co_await client.get_bytes(url, max_body);
  if (!body) co_return fail(url + " nicht erreichbar: " + body.error());
  co_return body;
}

}  // namespace talven::net
