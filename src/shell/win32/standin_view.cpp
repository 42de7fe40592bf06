#include "shell/win32/standin_view.hpp"

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/platform.hpp"
#include "shell/win32/text.hpp"

namespace talven::shell::win32 {
namespace {

using json = nlohmann::ordered_json;

// Steps the stand-in takes later, as a real view would: from its own window's queue.
constexpr UINT created_message = WM_APP + 10;
constexpr UINT load_message = WM_APP + 11;
constexpr UINT next_call_message = WM_APP + 12;

constexpr wchar_t child_class[] = L"TalvenStandinView";

// The variable's value as UTF-16, or empty when it is unset or empty; an empty result turns the
// script or the log off.
std::wstring env_path(const char* name) {
  auto value = platform::env_var(name);
  return value && !value->empty() ? to_wide(*value) : std::wstring();
}

// Arguments that are not valid JSON are logged as a JSON string of their text, so a malformed line
// still gives one log line: the text {x is logged as "{x".
json parse_or_text(const std::string& text) {
  json value = json::parse(text, nullptr, false);
  return value.is_discarded() ? json(text) : value;
}

}  // namespace

StandinView::StandinView() = default;

StandinView::~StandinView() {
  if (child_ != nullptr) DestroyWindow(child_);
}

LRESULT CALLBACK StandinView::child_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    // WM_NCCREATE comes before the other messages; the `this` passed to CreateWindowExW is stored
    // here so every later message finds the view.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<StandinView*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // After close() the view's own steps are dropped, so a step queued before closing never calls
  // the window's events again.
  if (self != nullptr && !self->closed_) {
    switch (message) {
      case created_message:
        self->events_->view_created({});
        return 0;
      case load_message:
        // Loads the most recent address handed to navigate.
        self->load(self->navigations_.back());
        return 0;
      case next_call_message:
        self->next_scripted_call();
        return 0;
      default:
        break;
    }
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void StandinView::create(HWND parent, const ViewSettings& settings, ViewEvents& events) {
  events_ = &events;
  settings_ = settings;
  parent_ = parent;

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &StandinView::child_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = child_class;
  RegisterClassExW(&wc);
  // `this` goes in lpCreateParams for child_proc to store.
  child_ = CreateWindowExW(0, child_class, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent, nullptr,
                           GetModuleHandleW(nullptr), this);

  // The script is read only when TALVEN_TEST_CALLS names a file, and the log path is set only
  // then, so without a script nothing is logged. A trailing CR is cut so that files with CRLF line
  // ends read the same.
  if (auto calls = env_path("TALVEN_TEST_CALLS"); !calls.empty()) {
    std::ifstream in(std::filesystem::path(calls), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line.front() == '#') continue;
      script_.push_back(line);
    }
    log_path_ = env_path("TALVEN_TEST_LOG");
  }
  if (child_ == nullptr) {
    // A child that could not be made reports at once, before create returns, unlike the posted
    // success.
    events_->view_created(
        fail("cannot create the stand-in view: " + system_message(GetLastError())));
    return;
  }
  // Success comes from the child's queue, so view_created reaches the window only after create has
  // returned.
  PostMessageW(child_, created_message, 0, 0);
}

void StandinView::set_bounds(const RECT& bounds) {
  if (child_ != nullptr) {
    MoveWindow(child_, bounds.left, bounds.top, bounds.right - bounds.left,
               bounds.bottom - bounds.top, FALSE);
  }
}

void StandinView::navigate(const std::string& uri) {
  navigations_.push_back(uri);
  PostMessageW(child_, load_message, 0, 0);
}

bool StandinView::page_navigates(const std::string& uri) {
  // Asks the window first, as the real view's navigation handler does; a refusal loads nothing and
  // records no navigation.
  if (!events_->may_navigate(uri)) return false;
  navigate(uri);
  return true;
}

void StandinView::load(const std::string& uri) {
  // loaded_ stays false while the page loads, so no scripted call goes out; only a 200 answer
  // counts as loaded, and a 404 keeps the script waiting.
  loaded_ = false;
  events_->navigation_started(uri);
  const Response response = request(uri);
  current_ = uri;
  loaded_ = response.status == 200;
  events_->navigation_finished(uri, loaded_);
  if (!log_path_.empty()) {
    log_line(json{{"kind", "loaded"}, {"uri", uri}, {"status", response.status}}.dump());
  }
  // Each load nudges the script; next_scripted_call returns at once while a call is waiting.
  if (!script_.empty()) PostMessageW(child_, next_call_message, 0, 0);
}

Response StandinView::request(const std::string& uri) {
  Response response = events_->answer(uri);
  served_.push_back({uri, response});
  return response;
}

void StandinView::send_from_page(const std::string& source, const std::string& text) {
  events_->page_message(source, text);
}

void StandinView::post(const std::string& text) {
  posted_.push_back(text);
  if (log_path_.empty()) return;
  const json message = json::parse(text, nullptr, false);
  if (!message.is_array() || message.empty()) return;
  // The envelope is a JSON array: ["e", event, payload] for an event, ["r", id, ok, value] for a
  // reply. Only the reply whose id is the waiting call's is logged and ends the wait.
  if (message[0] == "e" && message.size() == 3) {
    log_line(json{{"kind", "event"}, {"event", message[1]}, {"payload", message[2]}}.dump());
  } else if (message[0] == "r" && message.size() == 4 && message[1] == waiting_for_) {
    log_line(
        json{{"kind", "reply"}, {"call", waiting_name_}, {"ok", message[2]}, {"value", message[3]}}
            .dump());
    waiting_for_ = 0;
    PostMessageW(child_, next_call_message, 0, 0);
  }
}

void StandinView::next_scripted_call() {
  // One call at a time, and only after a successful load.
  if (waiting_for_ != 0 || script_.empty() || !loaded_) return;
  const std::string line = script_.front();
  script_.pop_front();
  const auto space = line.find(' ');
  const std::string name = line.substr(0, space);
  // The line splits at its first space: `login {"user":1}` gives the name login and the arguments
  // {"user":1}; a bare `refresh` gets {}.
  const std::string args = space == std::string::npos ? "{}" : line.substr(space + 1);
  // close is not a call: it logs and asks the parent to close, sending nothing and awaiting no
  // reply.
  if (name == "close") {
    log_line(json{{"kind", "close"}}.dump());
    PostMessageW(parent_, WM_CLOSE, 0, 0);
    return;
  }
  // Ids start at 1 so that 0 can mean no call waiting. The message is [id, name, args] with args
  // kept as text, sent as if from the current document.
  waiting_for_ = next_id_++;
  waiting_name_ = name;
  log_line(json{{"kind", "call"}, {"call", name}, {"args", parse_or_text(args)}}.dump());
  send_from_page(current_, json::array({waiting_for_, name, args}).dump());
}

void StandinView::log_line(const std::string& line) {
  if (log_path_.empty()) return;
  // Opened for each line, so every line is on disk before anything else happens (the process may
  // end inside the next call).
  FILE* out = _wfopen(log_path_.c_str(), L"ab");
  if (out == nullptr) return;
  std::fputs(line.c_str(), out);
  std::fputc('\n', out);
  std::fclose(out);
}

void StandinView::focus() {
  if (child_ != nullptr) SetFocus(child_);
}

void StandinView::close() {
  // Set first, so child_proc ignores any step still queued for the child.
  closed_ = true;
  if (child_ != nullptr) {
    DestroyWindow(child_);
    child_ = nullptr;
  }
}

std::unique_ptr<View> make_standin_view() {
  return std::make_unique<StandinView>();
}

}  // namespace talven::shell::win32
