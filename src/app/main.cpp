// The launcher's entry: the HTTP client, the shared state, the command handler, the application
// context (built on its own thread with an 8 MiB stack), then the shell's event loop for good.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "platform/platform.hpp"
#include "shell/shell.hpp"

namespace {

using namespace talven;

constexpr std::size_t context_stack_size = 8 * 1024 * 1024;
constexpr int startup_failure_status = 101;

[[noreturn]] void stop(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  shell::show_startup_failure(line);
  std::exit(startup_failure_status);
}

#ifdef TALVEN_TEST_HOOKS
// Test builds only: TALVEN_TEST_STARTUP_FAILURE=client|thread|context makes that step fail.
bool failure_wanted(const char* step) {
  const char* wanted = std::getenv("TALVEN_TEST_STARTUP_FAILURE");
  return wanted != nullptr && std::strcmp(wanted, step) == 0;
}
#else
constexpr bool failure_wanted(const char*) {
  return false;
}
#endif

Result<std::shared_ptr<net::HttpClient>> build_client() {
  if (failure_wanted("client")) return fail("no TLS backend in this test");
  return net::HttpClient::create(net::launcher_user_agent());
}

struct ContextSlot {
  std::optional<shell::Context> context;
  std::string error;
};

void build_context(ContextSlot& slot) {
  try {
    if (failure_wanted("context"))
      throw std::runtime_error("context construction failed in this test");
    slot.context = app::make_context();
  } catch (const std::exception& e) {
    slot.error = e.what();
  } catch (...) {
    slot.error = "unknown error";
  }
}

// Builds the context on a short-lived thread with an 8 MiB stack and waits for it.
shell::Context build_context_on_thread() {
  std::size_t stack = context_stack_size;
  // A stack no system can give makes thread creation fail for real.
  if (failure_wanted("thread")) stack = std::size_t{1} << 46;
  ContextSlot slot;
  if (auto failed =
          platform::run_on_thread(stack, "gen-app-context", [&slot] { build_context(slot); })) {
    stop("unable to create thread with 8MiB stack: " + failed.message());
  }
  if (!slot.context) stop("failed to create the generated application context: " + slot.error);
  return std::move(*slot.context);
}

}  // namespace

int main() {
  // Before any thread starts: the allocator's setting, and the web engine's switches in the
  // environment.
  platform::bound_allocator_heaps();
  shell::prepare_process();
  auto client = build_client();
  if (!client) stop("HTTP client needs a working TLS backend: " + client.error());

  shell::Builder builder;
  auto state = std::make_shared<app::AppState>(std::move(*client));
  builder.manage(state);
  builder.invoke_handler(&app::invoke_handler);

  shell::Context context = build_context_on_thread();

  if (auto ran = std::move(builder).run(std::move(context)); !ran) {
    stop("Talven launcher failed to start: " + ran.error());
  }
  // The window is closed: the process ends here, and tasks still running simply stop.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}
