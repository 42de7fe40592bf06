#include "shell/page_events.hpp"

#include <utility>

namespace talven::shell {

void PageEvents::emit(const std::string& event, std::string payload) {
  if (listening_.contains(event)) {
    send_(event, payload);
    return;
  }
  auto& queue = waiting_[event];
  queue.push_back(std::move(payload));
  if (queue.size() > max_waiting) queue.pop_front();
}

void PageEvents::listen(const std::string& event) {
  if (!listening_.insert(event).second) return;
  const auto it = waiting_.find(event);
  if (it == waiting_.end()) return;
  const auto pending = std::move(it->second);
  waiting_.erase(it);
  for (const auto& payload : pending) send_(event, payload);
}

}  // namespace talven::shell
