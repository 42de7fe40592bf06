#pragma once
// Events on their way to one page, apart from any web engine: an event waits until the page
// listens for its name, then goes out in the order it was sent.
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace talven::shell {

class PageEvents {
 public:
  // Beyond this many waiting events of one name the oldest are dropped.
  static constexpr std::size_t max_waiting = 256;

  using Send = std::function<void(const std::string& event, const std::string& payload)>;
  explicit PageEvents(Send send) : send_(std::move(send)) {}

  // An event from the program: to the page now if it listens, else it waits.
  void emit(const std::string& event, std::string payload);
  // The page listens for `event`: what waited for it goes out first, in order.
  void listen(const std::string& event);
  // A new document listens to nothing yet.
  void new_document() { listening_.clear(); }

 private:
  Send send_;
  std::set<std::string> listening_;
  std::map<std::string, std::deque<std::string>> waiting_;
};

}  // namespace talven::shell
