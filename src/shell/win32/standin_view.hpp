#pragma once
// A web view that renders nothing: it "loads" a page by asking the window for it, and records what
// the window served, posted and set, so tests can look at the window's side of the web view where
// the WebView2 runtime cannot run. It also plays the page's part from a file of calls: with
// TALVEN_TEST_CALLS naming such a file, it makes the calls in turn once the page has loaded, each
// after the last one's reply, and writes every reply and event as one JSON line to the file that
// TALVEN_TEST_LOG names.
//
// The calls file: one call per line, "<name>" or "<name> <JSON arguments>"; "close" closes the
// window; empty lines and lines starting with "#" are skipped.
#include <windows.h>

#include <deque>
#include <string>
#include <vector>

#include "shell/win32/view.hpp"

namespace talven::shell::win32 {

class StandinView final : public View {
 public:
  struct Served {
    std::string uri;
    Response response;
  };

  StandinView();
  ~StandinView() override;

  // View
  void create(HWND parent, const ViewSettings& settings, ViewEvents& events) override;
  void set_bounds(const RECT& bounds) override;
  void navigate(const std::string& uri) override;
  void post(const std::string& json) override;
  void focus() override;
  void parent_moved() override {}  // places no pop-ups
  void close() override;

  // What the window did to the view.
  const ViewSettings& settings() const { return settings_; }
  const std::vector<Served>& served() const { return served_; }
  const std::vector<std::string>& posted() const { return posted_; }
  const std::vector<std::string>& navigations() const { return navigations_; }
  HWND child() const { return child_; }
  bool loaded() const { return loaded_; }
  bool closed() const { return closed_; }

  // The page's side: a request of the page, a message the page sends from the document at `source`.
  Response request(const std::string& uri);
  void send_from_page(const std::string& source, const std::string& text);
  // A navigation the page starts (a link, a script); false when the window refused it.
  bool page_navigates(const std::string& uri);

 private:
  static LRESULT CALLBACK child_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  void load(const std::string& uri);
  void next_scripted_call();
  void log_line(const std::string& line);

  ViewEvents* events_ = nullptr;
  ViewSettings settings_;
  HWND parent_ = nullptr;
  HWND child_ = nullptr;
  std::string current_;
  bool loaded_ = false;
  bool closed_ = false;
  std::vector<Served> served_;
  std::vector<std::string> posted_;
  std::vector<std::string> navigations_;

  // Scripted calls.
  std::deque<std::string> script_;
  std::wstring log_path_;
  long long waiting_for_ = 0;  // the id of the scripted call not yet answered; 0: none
  std::string waiting_name_;
  long long next_id_ = 1;
};

}  // namespace talven::shell::win32
