// The WebView2 runtime stand-in (see webview2_standin_runtime.hpp), built as WebView2Loader.dll.
// The SDK's header is read in its C form (CINTERFACE): each interface is a table of named
// function pointers, so every method this stand-in implements is checked against the header by
// name and type, and every other slot records an unexpected call.
#define CINTERFACE
#include <WebView2.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#define TALVEN_STANDIN_RUNTIME_BUILD
#include "webview2_standin_runtime.hpp"

namespace talven::testing::webview2 {
namespace {

// Shared by every object in this library; reset() replaces it wholesale, and record() hands it to
// the caller, who reads it to see what the adapter did.
Record the_record;
// Returned by CreateCoreWebView2EnvironmentWithOptions when it is a failure code; reset() sets it,
// and S_OK lets environment creation go ahead.
HRESULT environment_result = S_OK;

// Appends one line to the ordered call log; every implemented method and every unexpected slot
// logs through here.
void call(std::string text) {
  the_record.calls.push_back(std::move(text));
}

// Converts in two passes: the first, with length -1, returns the byte count including the
// terminator, so the string is sized n - 1. The second writes all n bytes, and the last of them
// lands on the string's own terminator. A null pointer gives "(null)", and an empty input (n == 1)
// or a failed count gives "".
std::string utf8(const wchar_t* text) {
  if (text == nullptr) return "(null)";
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// Allocates with CoTaskMemAlloc because WebView2 getters hand string ownership to the caller, who
// frees with CoTaskMemFree. If allocation fails the result is null and nothing is copied.
wchar_t* co_string(const std::wstring& text) {
  auto* out = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out != nullptr) wcscpy(out, text.c_str());
  return out;
}

// ---------------------------------------------------------------------------------------------
// The runtime's work for later: completions and navigations come from the thread's queue.

std::deque<std::function<void()>> queued;
// Created on the first call to later() and kept for the life of the process, so queued work runs
// on the thread that first queued something.
HWND queue_window = nullptr;
// The one private message the queue window acts on; every other message goes to DefWindowProcW.
constexpr UINT run_queued = WM_APP + 1;

// A single run_queued message drains the whole queue, including work that queued functions add
// while it runs. The extra messages posted for those items then find the queue empty and do
// nothing.
LRESULT CALLBACK queue_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == run_queued) {
    while (!queued.empty()) {
      // The function is moved out and popped before it is called, so a call that queues more work,
      // or re-enters this loop, never sees a half-removed front.
      auto fn = std::move(queued.front());
      queued.pop_front();
      fn();
    }
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Defers work until the thread pumps messages, which is how completions and navigations arrive
// asynchronously. Nothing runs inside the call that queued it.
void later(std::function<void()> fn) {
  if (queue_window == nullptr) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &queue_proc;
    // The class and window are tied to this library's module, which is built as
    // WebView2Loader.dll.
    wc.hInstance = GetModuleHandleW(L"WebView2Loader.dll");
    wc.lpszClassName = L"TalvenWebView2Standin";
    RegisterClassExW(&wc);
    // HWND_MESSAGE makes a message-only window: it is never shown and exists only to receive the
    // posted run_queued messages.
    queue_window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   wc.hInstance, nullptr);
  }
  queued.push_back(std::move(fn));
  // One message is posted per item, but queue_proc empties everything on the first message it
  // gets.
  PostMessageW(queue_window, run_queued, 0, 0);
}

// ---------------------------------------------------------------------------------------------
// Tables: every slot first records an unexpected call; the implemented ones are then set by name.

template <const char* Name, std::size_t Slot>
HRESULT STDMETHODCALLTYPE unexpected() {
  call(std::string("unexpected ") + Name + " slot " + std::to_string(Slot));
  return E_NOTIMPL;
}

// A fold expression writes each slot in the index sequence with its own instantiation of
// unexpected, so every slot logs a distinct index.
template <const char* Name, std::size_t... Slot>
void fill(void** slots, std::index_sequence<Slot...>) {
  ((slots[Slot] = reinterpret_cast<void*>(&unexpected<Name, Slot>)), ...);
}

// Treats the vtable struct as a flat array of function pointers, sizeof(Table) / sizeof(void*)
// long. For a table of three pointers, slots 0, 1 and 2 get unexpected<Name, 0> through <Name, 2>.
// The implemented entries are overwritten afterwards.
template <class Table, const char* Name>
Table unexpected_table() {
  Table table;
  fill<Name>(reinterpret_cast<void**>(&table),
             std::make_index_sequence<sizeof(Table) / sizeof(void*)>());
  return table;
}

// QueryInterface, AddRef and Release of an object type T, whose first member is its interface
// (`com`) and which answers the interfaces T::answers lists.
template <class T>
HRESULT STDMETHODCALLTYPE query(void* self, REFIID riid, void** out) {
  // Every answered IID yields the same pointer, which is valid because each object's first member
  // is its interface struct. The reference count is raised on success, as COM requires.
  if (IsEqualIID(riid, IID_IUnknown) || T::answers(riid)) {
    *out = self;
    ++static_cast<T*>(self)->refs;
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
template <class T>
ULONG STDMETHODCALLTYPE add_ref(void* self) {
  // Returns the count after the increment.
  return static_cast<ULONG>(++static_cast<T*>(self)->refs);
}
template <class T>
ULONG STDMETHODCALLTYPE release(void* self) {
  // Deletes the object when the count reaches zero and returns the count after the decrement. The
  // same function is also called directly on internal pointers, not only through the vtable.
  auto* object = static_cast<T*>(self);
  const long left = --object->refs;
  if (left == 0) delete object;
  return static_cast<ULONG>(left);
}
// Casts each template function to the table's exact slot type, so one generic implementation fills
// the IUnknown slots of every interface.
#define TALVEN_UNKNOWN(table, T)                                                            \
  do {                                                                                      \
    (table).QueryInterface = reinterpret_cast<decltype((table).QueryInterface)>(&query<T>); \
    (table).AddRef = reinterpret_cast<decltype((table).AddRef)>(&add_ref<T>);               \
    (table).Release = reinterpret_cast<decltype((table).Release)>(&release<T>);             \
  } while (0)

// Counts the runtime's objects.
struct Counted {
  // Each object type embeds one of these, so the record's live_objects rises with every
  // construction and falls with every destruction. Copying is deleted to keep that count exact.
  Counted() { ++the_record.live_objects; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  ~Counted() { --the_record.live_objects; }
};

// A callback of the adapter, held by the runtime.
template <class H>
class Held {
 public:
  Held() = default;
  // Takes a reference on the adapter's handler and counts it in handlers_held. A null handler is
  // neither referenced nor counted.
  explicit Held(H* handler) : handler_(handler) {
    if (handler_ != nullptr) {
      handler_->lpVtbl->AddRef(handler_);
      ++the_record.handlers_held;
    }
  }
  // Moving leaves the source empty, so exactly one Held releases a given handler.
  Held(Held&& other) noexcept : handler_(std::exchange(other.handler_, nullptr)) {}
  Held& operator=(Held&& other) noexcept {
    drop();
    handler_ = std::exchange(other.handler_, nullptr);
    return *this;
  }
  ~Held() { drop(); }
  // Releases the handler once and uncounts it. If the adapter still holds references after that
  // Release, handlers_kept is incremented, which shows that the handler outlived the runtime's
  // hold on it.
  void drop() {
    if (handler_ == nullptr) return;
    --the_record.handlers_held;
    if (handler_->lpVtbl->Release(handler_) != 0) ++the_record.handlers_kept;
    handler_ = nullptr;
  }
  H* get() const { return handler_; }

 private:
  H* handler_ = nullptr;
};

// The event handlers of one event, by token.
template <class H>
struct Handlers {
  // Keyed by registration token, so removal is by token and handlers are raised in token order,
  // oldest first.
  std::map<INT64, Held<H>> held;
  // Tokens come from a counter the caller passes in; WebView shares one across all its events, so
  // a view's first registration of any event gets token 1, the next gets 2, and so on. A null
  // handler or token fails with E_POINTER and changes nothing.
  HRESULT add(H* handler, EventRegistrationToken* token, INT64& next) {
    if (handler == nullptr || token == nullptr) return E_POINTER;
    token->value = ++next;
    held.emplace(token->value, Held<H>(handler));
    return S_OK;
  }
  // An unknown or already removed token is ignored.
  void remove(EventRegistrationToken token) { held.erase(token.value); }
  template <class... A>
  void raise(A... args) {
    // The handler list is copied before any Invoke, so handlers added while the event is raised
    // are not called this time, and removing from the map does not disturb the loop.
    std::vector<H*> now;
    for (auto& [token, h] : held) now.push_back(h.get());
    for (H* h : now) {
      // The extra reference around Invoke keeps the handler alive even if it removes itself from
      // the map while it runs.
      h->lpVtbl->AddRef(h);
      h->lpVtbl->Invoke(h, args...);
      h->lpVtbl->Release(h);
    }
  }
};

// ---------------------------------------------------------------------------------------------
// The objects.

struct Environment;
struct Controller;
struct WebView;

// A named constexpr array is needed because a string literal cannot be a template argument to
// unexpected_table.
constexpr char settings_name[] = "ICoreWebView2Settings6";
// The first member, com, must stay first: query and the of() casts treat a pointer to com and a
// pointer to the object as the same address. refs starts at 1 for the WebView that owns it.
struct Settings {
  ICoreWebView2Settings6 com;
  long refs = 1;
  Counted counted;
  // Only properties that were put have a key; the others read as the default.
  std::map<std::string, BOOL> values;
  static bool answers(REFIID riid) {
    return IsEqualIID(riid, IID_ICoreWebView2Settings) ||
           IsEqualIID(riid, IID_ICoreWebView2Settings2) ||
           IsEqualIID(riid, IID_ICoreWebView2Settings3) ||
           IsEqualIID(riid, IID_ICoreWebView2Settings4) ||
           IsEqualIID(riid, IID_ICoreWebView2Settings5) ||
           IsEqualIID(riid, IID_ICoreWebView2Settings6);
  }
  static Settings* of(void* self) { return static_cast<Settings*>(self); }
  static ICoreWebView2Settings6Vtbl table;
  // Every Settings object shares the single static table.
  Settings() : com{&table} {}
};

// A boolean setting: put records and keeps it, get gives it back (the runtime's default: on).
template <const char* Property>
HRESULT STDMETHODCALLTYPE put_flag(void* self, BOOL value) {
  // Logs the value as 1 or 0 and stores it under the property's name.
  call(std::string("Settings.put_") + Property + " " + (value ? "1" : "0"));
  Settings::of(self)->values[Property] = value;
  return S_OK;
}
template <const char* Property>
HRESULT STDMETHODCALLTYPE get_flag(void* self, BOOL* value) {
  // A property never put reads TRUE.
  const auto& values = Settings::of(self)->values;
  const auto found = values.find(Property);
  *value = found != values.end() ? found->second : TRUE;
  return S_OK;
}
// The static name array declared inside the do block gives each property its own string, so each
// property gets its own put_flag and get_flag instantiation, keyed by that name.
#define TALVEN_FLAG(table, Property)                                                              \
  do {                                                                                            \
    static constexpr char name[] = #Property;                                                     \
    (table).put_##Property = reinterpret_cast<decltype((table).put_##Property)>(&put_flag<name>); \
    (table).get_##Property = reinterpret_cast<decltype((table).get_##Property)>(&get_flag<name>); \
  } while (0)

// Built once during static initialisation; slots not named here, including the other settings
// getters and setters, keep logging as unexpected.
ICoreWebView2Settings6Vtbl Settings::table = [] {
  auto t = unexpected_table<ICoreWebView2Settings6Vtbl, settings_name>();
  TALVEN_UNKNOWN(t, Settings);
  TALVEN_FLAG(t, IsScriptEnabled);
  TALVEN_FLAG(t, IsWebMessageEnabled);
  TALVEN_FLAG(t, AreDefaultScriptDialogsEnabled);
  TALVEN_FLAG(t, IsStatusBarEnabled);
  TALVEN_FLAG(t, AreDevToolsEnabled);
  TALVEN_FLAG(t, AreDefaultContextMenusEnabled);
  TALVEN_FLAG(t, AreHostObjectsAllowed);
  TALVEN_FLAG(t, IsZoomControlEnabled);
  TALVEN_FLAG(t, IsBuiltInErrorPageEnabled);
  TALVEN_FLAG(t, AreBrowserAcceleratorKeysEnabled);
  TALVEN_FLAG(t, IsPasswordAutosaveEnabled);
  TALVEN_FLAG(t, IsGeneralAutofillEnabled);
  TALVEN_FLAG(t, IsPinchZoomEnabled);
  TALVEN_FLAG(t, IsSwipeNavigationEnabled);
  return t;
}();

constexpr char response_name[] = "ICoreWebView2WebResourceResponse";
// Created only by Environment.CreateWebResourceResponse, which fills answer. content keeps one
// reference on the stream, released in the destructor.
struct Response {
  ICoreWebView2WebResourceResponse com;
  long refs = 1;
  Counted counted;
  Answer answer;
  IStream* content = nullptr;
  static bool answers(REFIID riid) {
    return IsEqualIID(riid, IID_ICoreWebView2WebResourceResponse);
  }
  static ICoreWebView2WebResourceResponseVtbl table;
  Response() : com{&table} {}
  ~Response() {
    if (content != nullptr) content->lpVtbl->Release(content);
  }
};
// Only IUnknown is implemented; reading any property of a response logs as unexpected.
ICoreWebView2WebResourceResponseVtbl Response::table = [] {
  auto t = unexpected_table<ICoreWebView2WebResourceResponseVtbl, response_name>();
  TALVEN_UNKNOWN(t, Response);
  return t;
}();

constexpr char request_name[] = "ICoreWebView2WebResourceRequest";
// Made by WebView::request with the URI being requested.
struct Request {
  ICoreWebView2WebResourceRequest com;
  long refs = 1;
  Counted counted;
  std::wstring uri;
  static bool answers(REFIID riid) { return IsEqualIID(riid, IID_ICoreWebView2WebResourceRequest); }
  static ICoreWebView2WebResourceRequestVtbl table;
  Request() : com{&table} {}
};
ICoreWebView2WebResourceRequestVtbl Request::table = [] {
  auto t = unexpected_table<ICoreWebView2WebResourceRequestVtbl, request_name>();
  TALVEN_UNKNOWN(t, Request);
  // The caller owns the returned copy of the URI.
  t.get_Uri = [](ICoreWebView2WebResourceRequest* self, LPWSTR* uri) -> HRESULT {
    call("WebResourceRequest.get_Uri");
    *uri = co_string(reinterpret_cast<Request*>(self)->uri);
    return S_OK;
  };
  // Every request reads as a GET.
  t.get_Method = [](ICoreWebView2WebResourceRequest*, LPWSTR* method) -> HRESULT {
    call("WebResourceRequest.get_Method");
    *method = co_string(L"GET");
    return S_OK;
  };
  return t;
}();

constexpr char requested_name[] = "ICoreWebView2WebResourceRequestedEventArgs";
// Owns one reference on request and, once one is put, one on response; the destructor releases
// both.
struct RequestedArgs {
  ICoreWebView2WebResourceRequestedEventArgs com;
  long refs = 1;
  Counted counted;
  Request* request = nullptr;
  Response* response = nullptr;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context{};
  static bool answers(REFIID riid) {
    return IsEqualIID(riid, IID_ICoreWebView2WebResourceRequestedEventArgs);
  }
  static ICoreWebView2WebResourceRequestedEventArgsVtbl table;
  RequestedArgs() : com{&table} {}
  ~RequestedArgs() {
    if (request != nullptr) release<Request>(request);
    if (response != nullptr) release<Response>(response);
  }
};
ICoreWebView2WebResourceRequestedEventArgsVtbl RequestedArgs::table = [] {
  auto t = unexpected_table<ICoreWebView2WebResourceRequestedEventArgsVtbl, requested_name>();
  TALVEN_UNKNOWN(t, RequestedArgs);
  // Hands out a new reference on the same request each time it is called.
  t.get_Request = [](ICoreWebView2WebResourceRequestedEventArgs* self,
                     ICoreWebView2WebResourceRequest** out) -> HRESULT {
    call("WebResourceRequestedEventArgs.get_Request");
    auto* args = reinterpret_cast<RequestedArgs*>(self);
    add_ref<Request>(args->request);
    *out = &args->request->com;
    return S_OK;
  };
  // The pointer is taken to be a Response made by CreateWebResourceResponse, since
  // WebView::request reads its answer. The new response is referenced before the old one is
  // released, so putting the same response twice never drops it to zero. Putting null clears the
  // response.
  t.put_Response = [](ICoreWebView2WebResourceRequestedEventArgs* self,
                      ICoreWebView2WebResourceResponse* response) -> HRESULT {
    call("WebResourceRequestedEventArgs.put_Response");
    auto* args = reinterpret_cast<RequestedArgs*>(self);
    if (response != nullptr) add_ref<Response>(response);
    if (args->response != nullptr) release<Response>(args->response);
    args->response = reinterpret_cast<Response*>(response);
    return S_OK;
  };
  t.get_ResourceContext = [](ICoreWebView2WebResourceRequestedEventArgs* self,
                             COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) -> HRESULT {
    call("WebResourceRequestedEventArgs.get_ResourceContext");
    *context = reinterpret_cast<RequestedArgs*>(self)->context;
    return S_OK;
  };
  return t;
}();

constexpr char message_name[] = "ICoreWebView2WebMessageReceivedEventArgs";
// as_string chooses whether the message was sent from the page as a string or as raw JSON text.
struct MessageArgs {
  ICoreWebView2WebMessageReceivedEventArgs com;
  long refs = 1;
  Counted counted;
  std::wstring source, message;
  bool as_string = true;
  static bool answers(REFIID riid) {
    return IsEqualIID(riid, IID_ICoreWebView2WebMessageReceivedEventArgs);
  }
  static ICoreWebView2WebMessageReceivedEventArgsVtbl table;
  MessageArgs() : com{&table} {}
};
ICoreWebView2WebMessageReceivedEventArgsVtbl MessageArgs::table = [] {
  auto t = unexpected_table<ICoreWebView2WebMessageReceivedEventArgsVtbl, message_name>();
  TALVEN_UNKNOWN(t, MessageArgs);
  t.get_Source = [](ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* source) -> HRESULT {
    call("WebMessageReceivedEventArgs.get_Source");
    *source = co_string(reinterpret_cast<MessageArgs*>(self)->source);
    return S_OK;
  };
  t.get_WebMessageAsJson = [](ICoreWebView2WebMessageReceivedEventArgs* self,
                              LPWSTR* json) -> HRESULT {
    call("WebMessageReceivedEventArgs.get_WebMessageAsJson");
    auto* args = reinterpret_cast<MessageArgs*>(self);
    *json = co_string(args->as_string ? L"\"" + args->message + L"\"" : args->message);
    return S_OK;
  };
  t.TryGetWebMessageAsString = [](ICoreWebView2WebMessageReceivedEventArgs* self,
                                  LPWSTR* text) -> HRESULT {
    call("WebMessageReceivedEventArgs.TryGetWebMessageAsString");
    auto* args = reinterpret_cast<MessageArgs*>(self);
    // As the runtime: only a message that was a string reads as one.
    if (!args->as_string) {
      *text = nullptr;
      return E_INVALIDARG;
    }
    *text = co_string(args->message);
    return S_OK;
  };
  return t;
}();

constexpr char starting_name[] = "ICoreWebView2NavigationStartingEventArgs";
// Carries the navigation's URI, whether the user started it, its id, and the cancel flag that
// WebView::start reads after the handlers return.
struct StartingArgs {
  ICoreWebView2NavigationStartingEventArgs com;
  long refs = 1;
  Counted counted;
  std::wstring uri;
  BOOL user = FALSE;
  BOOL cancel = FALSE;
  UINT64 id = 0;
  static bool answers(REFIID riid) {
    return IsEqualIID(riid, IID_ICoreWebView2NavigationStartingEventArgs);
  }
  static ICoreWebView2NavigationStartingEventArgsVtbl table;
  StartingArgs() : com{&table} {}
};
ICoreWebView2NavigationStartingEventArgsVtbl StartingArgs::table = [] {
  auto t = unexpected_table<ICoreWebView2NavigationStartingEventArgsVtbl, starting_name>();
  TALVEN_UNKNOWN(t, StartingArgs);
  t.get_Uri = [](ICoreWebView2NavigationStartingEventArgs* self, LPWSTR* uri) -> HRESULT {
    call("NavigationStartingEventArgs.get_Uri");
    *uri = co_string(reinterpret_cast<StartingArgs*>(self)->uri);
    return S_OK;
  };
  t.get_IsUserInitiated = [](ICoreWebView2NavigationStartingEventArgs* self,
                             BOOL* user) -> HRESULT {
    call("NavigationStartingEventArgs.get_IsUserInitiated");
    *user = reinterpret_cast<StartingArgs*>(self)->user;
    return S_OK;
  };
  // Logged with the value, so the record shows which handler decision was made.
  t.put_Cancel = [](ICoreWebView2NavigationStartingEventArgs* self, BOOL cancel) -> HRESULT {
    call(std::string("NavigationStartingEventArgs.put_Cancel ") + (cancel ? "1" : "0"));
    reinterpret_cast<StartingArgs*>(self)->cancel = cancel;
    return S_OK;
  };
  t.get_Cancel = [](ICoreWebView2NavigationStartingEventArgs* self, BOOL* cancel) -> HRESULT {
    call("NavigationStartingEventArgs.get_Cancel");
    *cancel = reinterpret_cast<StartingArgs*>(self)->cancel;
    return S_OK;
  };
  t.get_NavigationId = [](ICoreWebView2NavigationStartingEventArgs* self, UINT64* id) -> HRESULT {
    call("NavigationStartingEventArgs.get_NavigationId");
    *id = reinterpret_cast<StartingArgs*>(self)->id;
    return S_OK;
  };
  return t;
}();

constexpr char completed_name[] = "ICoreWebView2NavigationCompletedEventArgs";
// ok starts FALSE, so a completion that WebView::start raises for a cancelled navigation reports
// failure.
struct CompletedArgs {
  ICoreWebView2NavigationCompletedEventArgs com;
  long refs = 1;
  Counted counted;
  BOOL ok = FALSE;
  UINT64 id = 0;
  static bool answers(REFIID riid) {
    return IsEqualIID(riid, IID_ICoreWebView2NavigationCompletedEventArgs);
  }
  static ICoreWebView2NavigationCompletedEventArgsVtbl table;
  CompletedArgs() : com{&table} {}
};
ICoreWebView2NavigationCompletedEventArgsVtbl CompletedArgs::table = [] {
  auto t = unexpected_table<ICoreWebView2NavigationCompletedEventArgsVtbl, completed_name>();
  TALVEN_UNKNOWN(t, CompletedArgs);
  t.get_IsSuccess = [](ICoreWebView2NavigationCompletedEventArgs* self, BOOL* ok) -> HRESULT {
    call("NavigationCompletedEventArgs.get_IsSuccess");
    *ok = reinterpret_cast<CompletedArgs*>(self)->ok;
    return S_OK;
  };
  t.get_NavigationId = [](ICoreWebView2NavigationCompletedEventArgs* self, UINT64* id) -> HRESULT {
    call("NavigationCompletedEventArgs.get_NavigationId");
    *id = reinterpret_cast<CompletedArgs*>(self)->id;
    return S_OK;
  };
  return t;
}();

constexpr char new_window_name[] = "ICoreWebView2NewWindowRequestedEventArgs";
// WebView's page_opens_window reads handled and new_window_given after the handlers return.
struct NewWindowArgs {
  ICoreWebView2NewWindowRequestedEventArgs com;
  long refs = 1;
  Counted counted;
  std::wstring uri;
  BOOL handled = FALSE;
  bool new_window_given = false;
  static bool answers(REFIID riid) {
    return IsEqualIID(riid, IID_ICoreWebView2NewWindowRequestedEventArgs);
  }
  static ICoreWebView2NewWindowRequestedEventArgsVtbl table;
  NewWindowArgs() : com{&table} {}
};
ICoreWebView2NewWindowRequestedEventArgsVtbl NewWindowArgs::table = [] {
  auto t = unexpected_table<ICoreWebView2NewWindowRequestedEventArgsVtbl, new_window_name>();
  TALVEN_UNKNOWN(t, NewWindowArgs);
  t.get_Uri = [](ICoreWebView2NewWindowRequestedEventArgs* self, LPWSTR* uri) -> HRESULT {
    call("NewWindowRequestedEventArgs.get_Uri");
    *uri = co_string(reinterpret_cast<NewWindowArgs*>(self)->uri);
    return S_OK;
  };
  t.put_Handled = [](ICoreWebView2NewWindowRequestedEventArgs* self, BOOL handled) -> HRESULT {
    call(std::string("NewWindowRequestedEventArgs.put_Handled ") + (handled ? "1" : "0"));
    reinterpret_cast<NewWindowArgs*>(self)->handled = handled;
    return S_OK;
  };
  // Only the fact that a window was given is kept; the view passed in is neither referenced nor
  // stored.
  t.put_NewWindow = [](ICoreWebView2NewWindowRequestedEventArgs* self, ICoreWebView2*) -> HRESULT {
    call("NewWindowRequestedEventArgs.put_NewWindow");
    reinterpret_cast<NewWindowArgs*>(self)->new_window_given = true;
    return S_OK;
  };
  return t;
}();

constexpr char failed_name[] = "ICoreWebView2ProcessFailedEventArgs";
// kind is whatever integer process_fails was given, cast to the enum.
struct FailedArgs {
  ICoreWebView2ProcessFailedEventArgs com;
  long refs = 1;
  Counted counted;
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  static bool answers(REFIID riid) {
    return IsEqualIID(riid, IID_ICoreWebView2ProcessFailedEventArgs);
  }
  static ICoreWebView2ProcessFailedEventArgsVtbl table;
  FailedArgs() : com{&table} {}
};
ICoreWebView2ProcessFailedEventArgsVtbl FailedArgs::table = [] {
  auto t = unexpected_table<ICoreWebView2ProcessFailedEventArgsVtbl, failed_name>();
  TALVEN_UNKNOWN(t, FailedArgs);
  t.get_ProcessFailedKind = [](ICoreWebView2ProcessFailedEventArgs* self,
                               COREWEBVIEW2_PROCESS_FAILED_KIND* kind) -> HRESULT {
    call("ProcessFailedEventArgs.get_ProcessFailedKind");
    *kind = reinterpret_cast<FailedArgs*>(self)->kind;
    return S_OK;
  };
  return t;
}();

// The one web view and its controller (this stand-in makes one per environment).
WebView* the_view = nullptr;

constexpr char webview_name[] = "ICoreWebView2";
// One is made per controller, and its constructor makes it the_view. settings is created with a
// reference owned by this view and released in the destructor. source starts as about:blank, and
// Reload loads whatever source is at the time Reload's queued work runs.
struct WebView {
  ICoreWebView2 com;
  long refs = 1;
  Counted counted;
  Environment* environment = nullptr;
  Settings* settings = new Settings;
  std::wstring source = L"about:blank";
  bool closed = false;
  // Shared by all six events, so tokens are unique across the view, not just per event.
  INT64 next_token = 0;
  // Increased once per navigation attempt in start, cancelled ones included; load reads it back as
  // the id of the navigation start just began.
  UINT64 next_navigation = 0;
  struct Filter {
    std::wstring uri;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
  };
  std::vector<Filter> filters;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> requested;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> messages;
  Handlers<ICoreWebView2NavigationStartingEventHandler> starting;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> completed;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window;
  Handlers<ICoreWebView2ProcessFailedEventHandler> failed;
  static bool answers(REFIID riid) { return IsEqualIID(riid, IID_ICoreWebView2); }
  static ICoreWebView2Vtbl table;
  // A newer view replaces the previous one as the_view; the page_* entry points and process_fails
  // act only on the newest.
  WebView() : com{&table} { the_view = this; }
  ~WebView() {
    release<Settings>(settings);
    // Cleared only if no newer view has taken the place since.
    if (the_view == this) the_view = nullptr;
  }
  static WebView* of(ICoreWebView2* self) { return reinterpret_cast<WebView*>(self); }
  // After Close, the runtime has let go of everything the adapter gave it.
  void drop_handlers() {
    // Clearing each map destroys its Held entries, which releases every handler and updates
    // handlers_held and handlers_kept.
    requested.held.clear();
    messages.held.clear();
    starting.held.clear();
    completed.held.clear();
    new_window.held.clear();
    failed.held.clear();
  }
  bool filtered(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const {
    for (const auto& f : filters) {
      const bool any_uri = f.uri == L"*" || f.uri == uri;
      const bool any_context =
          f.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || f.context == context;
      if (any_uri && any_context) return true;
    }
    return false;
  }
  Answer request(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context);
  bool start(const std::wstring& uri, bool user);
  void load(const std::wstring& uri, bool user);
};

// A closed view or an unmatched request returns a default Answer, and no event is raised.
// Otherwise the handlers run synchronously, and the response's answer is copied out before the
// args, and with them the response, are released.
Answer WebView::request(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  Answer answer;
  if (closed || !filtered(uri, context)) return answer;
  auto* args = new RequestedArgs;
  args->request = new Request;
  args->request->uri = uri;
  args->context = context;
  requested.raise(&com, &args->com);
  if (args->response != nullptr) answer = args->response->answer;
  release<RequestedArgs>(args);
  return answer;
}

// NavigationStarting: whether the handlers let it go on.
bool WebView::start(const std::wstring& uri, bool user) {
  // Each attempt gets the next navigation id, so the first navigation is 1.
  auto* args = new StartingArgs;
  args->uri = uri;
  args->user = user ? TRUE : FALSE;
  args->id = ++next_navigation;
  starting.raise(&com, &args->com);
  // Any handler putting Cancel to a true value stops the navigation; a later handler can put it
  // back to FALSE.
  const bool go = args->cancel == FALSE;
  const UINT64 id = args->id;
  release<StartingArgs>(args);
  // The cancelled navigation completes with the same id and IsSuccess FALSE, and no document is
  // recorded.
  if (!go) {
    // A cancelled navigation completes, unsuccessfully.
    auto* done = new CompletedArgs;
    done->id = id;
    completed.raise(&com, &done->com);
    release<CompletedArgs>(done);
  }
  return go;
}

// The document at `uri`: made (with the scripts registered so far), requested, completed.
void WebView::load(const std::wstring& uri, bool user) {
  // A closed view or a cancelled start returns before source changes or any document is recorded;
  // callers such as page_navigates rely on that.
  if (closed || !start(uri, user)) return;
  source = uri;
  // Stores the number of scripts registered so far with the document, so scripts added later count
  // only for later documents.
  the_record.documents.push_back({uri, the_record.scripts.size()});
  // start has just increased next_navigation, so this is the id the starting handlers saw.
  const UINT64 id = next_navigation;
  Answer answer = request(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
  the_record.document_answers.push_back(answer);
  // A WebResourceRequested handler may close the view; the answer is still recorded, but no
  // completion is raised.
  if (closed) return;
  auto* done = new CompletedArgs;
  done->id = id;
  // Success needs a handler to answer with a 2xx status: 200 gives TRUE, 404 gives FALSE, and no
  // response gives FALSE.
  done->ok = answer.answered && answer.status >= 200 && answer.status < 300;
  completed.raise(&com, &done->com);
  release<CompletedArgs>(done);
  // For a program started on this stand-in: TALVEN_STANDIN_PROCESS_FAILS=<kind> makes that
  // process fail once the first document is in.
  wchar_t kind[16] = {};
  // Only the first document of the record triggers it; _wtoi turns text that is not numeric into
  // 0.
  if (the_record.documents.size() == 1 &&
      GetEnvironmentVariableW(L"TALVEN_STANDIN_PROCESS_FAILS", kind, 16) > 0) {
    // Deferred so the failure is raised after this load and its completion have returned.
    later([kind = _wtoi(kind)] { process_fails(kind); });
  }
}

constexpr char controller_name[] = "ICoreWebView2Controller2";
// Holds one reference on its environment and one on its view, both released in its destructor.
// background starts as A, R, G, B all 255, that is opaque white.
struct Controller {
  ICoreWebView2Controller2 com;
  long refs = 1;
  Counted counted;
  Environment* environment = nullptr;
  WebView* view = nullptr;
  HWND parent = nullptr;
  RECT bounds{};
  BOOL visible = FALSE;
  COREWEBVIEW2_COLOR background{255, 255, 255, 255};
  bool closed = false;
  static bool answers(REFIID riid) {
    return IsEqualIID(riid, IID_ICoreWebView2Controller) ||
           IsEqualIID(riid, IID_ICoreWebView2Controller2);
  }
  static ICoreWebView2Controller2Vtbl table;
  Controller() : com{&table} {}
  ~Controller();
  static Controller* of(void* self) { return static_cast<Controller*>(self); }
};

constexpr char environment_name[] = "ICoreWebView2Environment";
// Kept alive by the loader's completion and by every controller made from it.
struct Environment {
  ICoreWebView2Environment com;
  long refs = 1;
  Counted counted;
  static bool answers(REFIID riid) { return IsEqualIID(riid, IID_ICoreWebView2Environment); }
  static ICoreWebView2EnvironmentVtbl table;
  Environment() : com{&table} {}
};

// Releasing the view here is what ends a view whose adapter references are all gone.
Controller::~Controller() {
  if (view != nullptr) release<WebView>(view);
  if (environment != nullptr) release<Environment>(environment);
}

// Calls on a closed view fail, as the runtime's do; they are recorded all the same.
std::string on(bool closed, const char* what) {
  return closed ? std::string(what) + " (closed)" : std::string(what);
}

// Methods outside this list, including ExecuteScript and the remove filter call, log as
// unexpected.
ICoreWebView2Vtbl WebView::table = [] {
  auto t = unexpected_table<ICoreWebView2Vtbl, webview_name>();
  TALVEN_UNKNOWN(t, WebView);
  // The Settings6 interface is returned through the base pointer type; it is the same object, with
  // a new reference for the caller.
  t.get_Settings = [](ICoreWebView2* self, ICoreWebView2Settings** settings) -> HRESULT {
    call(on(of(self)->closed, "CoreWebView2.get_Settings"));
    add_ref<Settings>(of(self)->settings);
    *settings = reinterpret_cast<ICoreWebView2Settings*>(&of(self)->settings->com);
    return S_OK;
  };
  t.get_Source = [](ICoreWebView2* self, LPWSTR* uri) -> HRESULT {
    call(on(of(self)->closed, "CoreWebView2.get_Source"));
    *uri = co_string(of(self)->source);
    return S_OK;
  };
  // Returns S_OK before anything happens. The queued load holds a reference on the view so it
  // survives until the load runs, and the navigation is not user-initiated.
  t.Navigate = [](ICoreWebView2* self, LPCWSTR uri) -> HRESULT {
    call(on(of(self)->closed, "CoreWebView2.Navigate ") + utf8(uri));
    if (of(self)->closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    add_ref<WebView>(self);
    later([self, target = std::wstring(uri)] {
      of(self)->load(target, false);
      release<WebView>(self);
    });
    return S_OK;
  };
  // The source is read when the queued work runs, so a navigation that happens in between changes
  // what is reloaded.
  t.Reload = [](ICoreWebView2* self) -> HRESULT {
    call(on(of(self)->closed, "CoreWebView2.Reload"));
    if (of(self)->closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    add_ref<WebView>(self);
    later([self] {
      of(self)->load(of(self)->source, false);
      release<WebView>(self);
    });
    return S_OK;
  };
  // The message is kept in the record's posted list, in order.
  t.PostWebMessageAsString = [](ICoreWebView2* self, LPCWSTR message) -> HRESULT {
    call(on(of(self)->closed, "CoreWebView2.PostWebMessageAsString"));
    if (of(self)->closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    the_record.posted.push_back(message);
    return S_OK;
  };
  // The message appears only in the call log, not in posted, and the call returns S_OK even after
  // Close.
  t.PostWebMessageAsJson = [](ICoreWebView2* self, LPCWSTR message) -> HRESULT {
    call(on(of(self)->closed, "CoreWebView2.PostWebMessageAsJson ") + utf8(message));
    return S_OK;
  };
  t.AddScriptToExecuteOnDocumentCreated =
      [](ICoreWebView2* self, LPCWSTR script,
         ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) -> HRESULT {
    call(on(of(self)->closed, "CoreWebView2.AddScriptToExecuteOnDocumentCreated"));
    if (of(self)->closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    // Registered at once for the documents to come; the completion comes later.
    the_record.scripts.push_back(script);
    if (handler != nullptr) {
      // The handler is kept in a shared_ptr because std::function needs a copyable capture. The id
      // is the script count after this push, so the first script completes with "1", the second
      // with "2".
      later([held = std::make_shared<
                 Held<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>>(handler),
             id = std::to_wstring(the_record.scripts.size())] {
        held->get()->lpVtbl->Invoke(held->get(), S_OK, id.c_str());
        held->drop();
      });
    }
    return S_OK;
  };
  // Filters are added even after Close, although request ignores them once the view is closed.
  t.AddWebResourceRequestedFilter = [](ICoreWebView2* self, LPCWSTR uri,
                                       COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) -> HRESULT {
    call(on(of(self)->closed, "CoreWebView2.AddWebResourceRequestedFilter ") + utf8(uri) + " " +
         std::to_string(context));
    of(self)->filters.push_back({uri, context});
    return S_OK;
  };
// Defines add_ and remove_ for one event; add_ hands the view's shared token counter to
// Handlers::add, and remove_ always succeeds.
#define TALVEN_EVENT(Event, member, Handler)                                            \
  t.add_##Event = [](ICoreWebView2* self, Handler* handler,                             \
                     EventRegistrationToken* token) -> HRESULT {                        \
    call(on(of(self)->closed, "CoreWebView2.add_" #Event));                             \
    return of(self)->member.add(handler, token, of(self)->next_token);                  \
  };                                                                                    \
  t.remove_##Event = [](ICoreWebView2* self, EventRegistrationToken token) -> HRESULT { \
    call(on(of(self)->closed, "CoreWebView2.remove_" #Event));                          \
    of(self)->member.remove(token);                                                     \
    return S_OK;                                                                        \
  }
  TALVEN_EVENT(WebResourceRequested, requested, ICoreWebView2WebResourceRequestedEventHandler);
  TALVEN_EVENT(WebMessageReceived, messages, ICoreWebView2WebMessageReceivedEventHandler);
  TALVEN_EVENT(NavigationStarting, starting, ICoreWebView2NavigationStartingEventHandler);
  TALVEN_EVENT(NavigationCompleted, completed, ICoreWebView2NavigationCompletedEventHandler);
  TALVEN_EVENT(NewWindowRequested, new_window, ICoreWebView2NewWindowRequestedEventHandler);
  TALVEN_EVENT(ProcessFailed, failed, ICoreWebView2ProcessFailedEventHandler);
#undef TALVEN_EVENT
  return t;
}();

// Slots not set here, such as ZoomFactor and the controller events, log as unexpected.
ICoreWebView2Controller2Vtbl Controller::table = [] {
  auto t = unexpected_table<ICoreWebView2Controller2Vtbl, controller_name>();
  TALVEN_UNKNOWN(t, Controller);
  t.put_IsVisible = [](ICoreWebView2Controller2* self, BOOL visible) -> HRESULT {
    call(on(of(self)->closed, "Controller.put_IsVisible ") + (visible ? "1" : "0"));
    of(self)->visible = visible;
    return S_OK;
  };
  t.get_IsVisible = [](ICoreWebView2Controller2* self, BOOL* visible) -> HRESULT {
    call(on(of(self)->closed, "Controller.get_IsVisible"));
    *visible = of(self)->visible;
    return S_OK;
  };
  t.put_Bounds = [](ICoreWebView2Controller2* self, RECT bounds) -> HRESULT {
    call(on(of(self)->closed, "Controller.put_Bounds ") + std::to_string(bounds.left) + " " +
         std::to_string(bounds.top) + " " + std::to_string(bounds.right) + " " +
         std::to_string(bounds.bottom));
    of(self)->bounds = bounds;
    return S_OK;
  };
  t.get_Bounds = [](ICoreWebView2Controller2* self, RECT* bounds) -> HRESULT {
    call(on(of(self)->closed, "Controller.get_Bounds"));
    *bounds = of(self)->bounds;
    return S_OK;
  };
  // Only logged; focus is not tracked.
  t.MoveFocus = [](ICoreWebView2Controller2* self,
                   COREWEBVIEW2_MOVE_FOCUS_REASON reason) -> HRESULT {
    call(on(of(self)->closed, "Controller.MoveFocus ") + std::to_string(reason));
    return S_OK;
  };
  t.NotifyParentWindowPositionChanged = [](ICoreWebView2Controller2* self) -> HRESULT {
    call(on(of(self)->closed, "Controller.NotifyParentWindowPositionChanged"));
    return S_OK;
  };
  t.get_ParentWindow = [](ICoreWebView2Controller2* self, HWND* parent) -> HRESULT {
    call(on(of(self)->closed, "Controller.get_ParentWindow"));
    *parent = of(self)->parent;
    return S_OK;
  };
  // After Close this fails and outputs null; before it, each call gives a new reference on the
  // same view.
  t.get_CoreWebView2 = [](ICoreWebView2Controller2* self, ICoreWebView2** view) -> HRESULT {
    call(on(of(self)->closed, "Controller.get_CoreWebView2"));
    if (of(self)->closed) {
      *view = nullptr;
      return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    add_ref<WebView>(of(self)->view);
    *view = &of(self)->view->com;
    return S_OK;
  };
  t.put_DefaultBackgroundColor = [](ICoreWebView2Controller2* self,
                                    COREWEBVIEW2_COLOR c) -> HRESULT {
    char text[64];
    // Logged in the struct's own order: alpha, red, green, blue.
    std::snprintf(text, sizeof text, " %u %u %u %u", c.A, c.R, c.G, c.B);
    call(on(of(self)->closed, "Controller2.put_DefaultBackgroundColor") + text);
    of(self)->background = c;
    return S_OK;
  };
  t.get_DefaultBackgroundColor = [](ICoreWebView2Controller2* self,
                                    COREWEBVIEW2_COLOR* c) -> HRESULT {
    call(on(of(self)->closed, "Controller2.get_DefaultBackgroundColor"));
    *c = of(self)->background;
    return S_OK;
  };
  // A second Close logs with the closed suffix and returns S_OK. Close drops the view's handlers
  // but keeps the view and environment; those go only when the controller's last reference is
  // released.
  t.Close = [](ICoreWebView2Controller2* self) -> HRESULT {
    call(on(of(self)->closed, "Controller.Close"));
    auto* controller = of(self);
    if (controller->closed) return S_OK;
    controller->closed = true;
    controller->view->closed = true;
    controller->view->drop_handlers();
    // Marks the record too, so the Close can be seen after the objects are gone.
    the_record.closed = true;
    return S_OK;
  };
  return t;
}();

// Slots not set here, such as the environment's events, log as unexpected.
ICoreWebView2EnvironmentVtbl Environment::table = [] {
  auto t = unexpected_table<ICoreWebView2EnvironmentVtbl, environment_name>();
  TALVEN_UNKNOWN(t, Environment);
  // The parent is recorded at once. The reference taken on the environment here passes to the
  // controller made later, and the controller and its view exist only once the queue runs.
  t.CreateCoreWebView2Controller =
      [](ICoreWebView2Environment* self, HWND parent,
         ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) -> HRESULT {
    call("Environment.CreateCoreWebView2Controller");
    the_record.parent = parent;
    auto* environment = reinterpret_cast<Environment*>(self);
    add_ref<Environment>(environment);
    later([environment,
           held = std::make_shared<Held<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>>(
               handler),
           parent] {
      // The controller starts with one reference, which this queued work holds until after Invoke.
      auto* controller = new Controller;
      controller->environment = environment;  // the reference taken above
      controller->parent = parent;
      controller->view = new WebView;
      controller->view->environment = environment;
      // The adapter must take its own reference on the controller during Invoke to keep it.
      held->get()->lpVtbl->Invoke(held->get(), S_OK,
                                  reinterpret_cast<ICoreWebView2Controller*>(&controller->com));
      held->drop();
      // Drops the creation reference; if the adapter kept none, the controller is destroyed here,
      // releasing its view and environment.
      release<Controller>(controller);
    });
    return S_OK;
  };
  // The stream is referenced and read in 64 KiB chunks from its current position until a read
  // fails or returns 0 bytes, so the body holds what the runtime would send, and the stream is
  // left at its end.
  t.CreateWebResourceResponse = [](ICoreWebView2Environment*, IStream* content, int status,
                                   LPCWSTR reason, LPCWSTR headers,
                                   ICoreWebView2WebResourceResponse** out) -> HRESULT {
    call("Environment.CreateWebResourceResponse " + std::to_string(status));
    auto* response = new Response;
    response->answer.answered = true;
    response->answer.status = status;
    response->answer.reason = utf8(reason);
    response->answer.headers = utf8(headers);
    if (content != nullptr) {
      content->lpVtbl->AddRef(content);
      response->content = content;
      // The bytes as the runtime would read them, from where the stream stands.
      char buffer[65536];
      ULONG got = 0;
      while (SUCCEEDED(content->lpVtbl->Read(content, buffer, sizeof buffer, &got)) && got > 0) {
        response->answer.body.append(buffer, got);
      }
    }
    *out = &response->com;
    return S_OK;
  };
  return t;
}();

}  // namespace

// Gives the test direct access to the record, which later calls keep adding to.
Record& record() {
  return the_record;
}

// Clears the record and sets the result the next environment creation returns. Queued work and
// the_view are left as they are.
void reset(HRESULT result) {
  the_record = Record{};
  environment_result = result;
}

// True while queued work has not yet run; it runs only when the thread pumps messages.
bool busy() {
  return !queued.empty();
}

// Acts as a page making a request in the given context; with no view, or a closed one, the Answer
// stays default.
Answer page_requests(const std::wstring& uri, int context) {
  if (the_view == nullptr) return {};
  return the_view->request(uri, static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(context));
}

// Raises WebMessageReceived synchronously on the newest open view; the event is dropped when there
// is none.
void page_posts(const std::wstring& source, const std::wstring& message, bool as_string) {
  if (the_view == nullptr || the_view->closed) return;
  auto* args = new MessageArgs;
  args->source = source;
  args->message = message;
  args->as_string = as_string;
  the_view->messages.raise(&the_view->com, &args->com);
  release<MessageArgs>(args);
}

// Navigates as the user; the result is true only if a document was recorded, so a cancelled
// navigation or a closed view gives false.
bool page_navigates(const std::wstring& uri) {
  if (the_view == nullptr || the_view->closed) return false;
  const std::size_t before = the_record.documents.size();
  the_view->load(uri, true);
  return the_record.documents.size() > before;
}

// The window counts as handled only if a handler put Handled to true and gave no new window.
bool page_opens_window(const std::wstring& uri) {
  if (the_view == nullptr || the_view->closed) return false;
  auto* args = new NewWindowArgs;
  args->uri = uri;
  the_view->new_window.raise(&the_view->com, &args->com);
  const bool handled = args->handled != FALSE && !args->new_window_given;
  release<NewWindowArgs>(args);
  return handled;
}

// Raises ProcessFailed synchronously with the given kind on the newest open view.
void process_fails(int kind) {
  if (the_view == nullptr || the_view->closed) return;
  auto* args = new FailedArgs;
  args->kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind);
  the_view->failed.raise(&the_view->com, &args->com);
  release<FailedArgs>(args);
}

}  // namespace talven::testing::webview2

using namespace talven::testing::webview2;

// The loader's one entry that the adapter uses. Where no runtime is installed the real one fails
// at once with the error, as this one does with the result reset() gave it.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // The arguments are recorded before the configured result is checked, so a failed creation still
  // shows what was asked.
  the_record.environment_asked = true;
  the_record.browser_folder_given = browser_folder != nullptr;
  the_record.user_data_folder = user_data_folder != nullptr ? user_data_folder : L"";
  the_record.options_given = options != nullptr;
  call("CreateCoreWebView2EnvironmentWithOptions");
  // A failure returns at once, and the handler is never called.
  if (FAILED(environment_result)) return environment_result;
  if (handler == nullptr) return E_POINTER;
  // The environment is made when the queue runs and is passed to the handler. The initial
  // reference is then released, so it lives on only through the adapter's references and those of
  // its controllers.
  later([held = std::make_shared<Held<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>>(
             handler)] {
    auto* environment = new Environment;
    held->get()->lpVtbl->Invoke(held->get(), S_OK, &environment->com);
    held->drop();
    release<Environment>(environment);
  });
  return S_OK;
}
