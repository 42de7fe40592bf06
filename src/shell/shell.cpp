#include "shell/shell.hpp"

namespace talven::shell {

Reply::Reply(Sink sink) : channel_(std::make_shared<Channel>()) { channel_->sink = std::move(sink); }

Reply::Channel::~Channel() {
  if (!used.exchange(true) && sink) sink(false, "the command ended without a reply");
}

void Reply::send(bool ok, std::string text) const {
  if (channel_->used.exchange(true)) return;
  auto sink = std::move(channel_->sink);
  if (sink) sink(ok, std::move(text));
}

}  // namespace talven::shell
