#include "shell/page_channel.hpp"

#include <utility>

#include "shell/admission.hpp"

namespace talven::shell {

PageChannel::PageChannel(const Context& context, std::string own_origin, InvokeHandler handler,
                         std::shared_ptr<const ManagedState> state, PageWindow& window)
    : context_(context),
      own_origin_(std::move(own_origin)),
      handler_(std::move(handler)),
      state_(std::move(state)),
      window_(window),
      events_([this](const std::string& event, const std::string& payload) {
        window_.deliver_event(event, payload);
      }) {}

void PageChannel::call(std::string_view origin, const std::string& name, std::string args,
                       const Reply& reply, const AppHandle& app) {
  auto admission = admit(context_, context_.window.label, origin, name, own_origin_);
  if (!admission) return reply.reject(admission.error());
  if (admission->route == Admission::Route::shell) {
    return shell_call(admission->shell_call, args, reply);
  }
  Call call{name, std::move(args), app, state_, reply};
  const bool known = handler_ && handler_(call);
  if (!known) reply.reject(command_not_found_text(name));
}

void PageChannel::shell_call(const std::string& call, const std::string& args, const Reply& reply) {
  if (call == "app.version") return reply.resolve(json_string(context_.identity.version));
  if (call == "app.name") return reply.resolve(json_string(context_.identity.product_name));
  if (call == "event.listen" || call == "event.unlisten") {
    auto event = listened_event(call, args);
    if (!event) return reply.reject(event.error());
    reply.resolve("null");
    if (call == "event.unlisten") return;
    // The reply goes out first, so the page's listener is in place when the queued events come.
    window_.post_to_window([this, event = std::move(*event)] { events_.listen(event); });
    return;
  }
  if (call == "window.is_maximized") {
    return reply.resolve(window_.is_maximized() ? "true" : "false");
  }
  if (call == "window.toggle_maximize") {
    window_.toggle_maximize();
    return reply.resolve("null");
  }
  if (call == "window.start_drag") {
    // After the reply, so the page's promise is settled before a move loop takes over.
    reply.resolve("null");
    window_.start_drag();
    return;
  }
  reply.reject(command_not_found_text("shell:" + call));
}

void PageChannel::emit(std::string event, std::string payload_json) {
  window_.post_to_window(
      [this, event = std::move(event), payload = std::move(payload_json)]() mutable {
        events_.emit(event, std::move(payload));
      });
}

}  // namespace talven::shell
