#pragma once
// A stand-in for the WebView2 runtime at its COM boundary, for the tests of the WebView2 adapter
// under Wine (which has no runtime). It is built as a WebView2Loader.dll of its own, beside the
// test program, whose CreateCoreWebView2EnvironmentWithOptions hands out objects that implement
// the ICoreWebView2* interfaces from the SDK's header. It records every call the adapter makes on
// them, answers as the runtime does (completions and navigations later, from the thread's message
// queue) and raises the events a page or the runtime would raise when the test asks.
//
// Everything here runs on the thread that made the environment (the window's).
#include <windows.h>

#include <string>
#include <vector>

#ifdef TALVEN_STANDIN_RUNTIME_BUILD
#define TALVEN_STANDIN_API __declspec(dllexport)
#else
#define TALVEN_STANDIN_API __declspec(dllimport)
#endif

namespace talven::testing::webview2 {

// The response that the adapter put for one request.
struct Answer {
  bool answered = false;  // false: the adapter left it to the runtime (which would go online)
  int status = 0;
  std::string reason;
  std::string headers;  // the header block as the adapter gave it
  std::string body;
};

struct Record {
  // Every call the adapter made on the runtime's objects, in order: "Interface.Method args"
  // (QueryInterface, AddRef and Release aside). A call to a method the stand-in does not expect
  // is recorded as "unexpected <interface> slot <n>".
  std::vector<std::string> calls;
  // CreateCoreWebView2EnvironmentWithOptions's arguments.
  bool environment_asked = false;
  bool browser_folder_given = false;
  std::wstring user_data_folder;
  bool options_given = false;
  HWND parent = nullptr;  // the controller's parent window
  // Each document the view started, with how many scripts were registered for documents then.
  struct Document {
    std::wstring uri;
    std::size_t scripts = 0;
  };
  std::vector<Document> documents;
  std::vector<std::wstring> scripts;     // AddScriptToExecuteOnDocumentCreated, in order
  std::vector<std::wstring> posted;      // messages posted to the page, in order
  std::vector<Answer> document_answers;  // the responses to the view's own document requests
  // The runtime's objects that still exist, and the adapter's callbacks it still holds.
  int live_objects = 0;
  int handlers_held = 0;
  // Callbacks that still had references after the runtime's last release of them: the adapter
  // kept one.
  int handlers_kept = 0;
  bool closed = false;
};

// The record so far.
TALVEN_STANDIN_API Record& record();
// Forgets the record. The next environment is made with `environment_result` (a failure: the
// function itself fails with it, as the loader does where no runtime is installed).
TALVEN_STANDIN_API void reset(HRESULT environment_result = S_OK);
// Whether work the runtime queued (completions, navigations) is still waiting.
TALVEN_STANDIN_API bool busy();

// The page's side.
// A request of the page (or of the view, for the document) for `uri`, in the given
// COREWEBVIEW2_WEB_RESOURCE_CONTEXT; what the adapter answered.
TALVEN_STANDIN_API Answer page_requests(const std::wstring& uri, int context);
// A web message from the document at `source`: a string (postMessage of a text) or other JSON.
TALVEN_STANDIN_API void page_posts(const std::wstring& source, const std::wstring& message,
                                   bool as_string);
// A navigation the page or the player starts (a link, a script, a file dropped on the view):
// whether the adapter let it go on. When it did, the view loads that document.
TALVEN_STANDIN_API bool page_navigates(const std::wstring& uri);
// The page asks for a new window: whether the adapter handled it (so none opens).
TALVEN_STANDIN_API bool page_opens_window(const std::wstring& uri);

// The runtime's side: one of its processes failed (COREWEBVIEW2_PROCESS_FAILED_KIND).
TALVEN_STANDIN_API void process_fails(int kind);

}  // namespace talven::testing::webview2
