// The real web view: the WebView2 control (its runtime is the system's Edge WebView2 Runtime,
// found through WebView2Loader.dll beside the program).
#include <WebView2.h>
#include <shlwapi.h>

#include <atomic>
#include <cwchar>
#include <functional>
#include <string>
#include <utility>

#include "shell/win32/text.hpp"
#include "shell/win32/view.hpp"

namespace talven::shell::win32 {
namespace {

// Holds one COM reference.
template <class T>
class Com {
 public:
  // Copying is deleted so that each Com releases the one reference it holds exactly once, on reset
  // or destruction.
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() { reset(); }
  void reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }
  // For out-parameters: the previous reference is released, and the API then fills the slot with a
  // reference that this Com owns.
  T** put() {
    reset();
    return &p_;
  }
  // AddRef comes before reset, so adopting the pointer already held does not let it drop to zero
  // in between.
  void adopt_ref(T* p) {  // takes a reference of its own
    if (p != nullptr) p->AddRef();
    reset();
    p_ = p;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A COM callback object around a function.
template <class I, const IID* Iid, class... A>
class Callback final : public I {
 public:
  explicit Callback(std::function<HRESULT(A...)> fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    // Only IUnknown and the one callback interface are answered; any other interface gets
    // E_NOINTERFACE with *out cleared.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, *Iid)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(A... args) override { return fn_(args...); }

 private:
  // Starts at 1 for the creator's reference, which with_callback drops after handing the object
  // over; atomic so concurrent AddRef and Release calls keep a correct count.
  std::atomic<ULONG> refs_{1};
  std::function<HRESULT(A...)> fn_;
};

// Hands a new callback to `use` and drops this side's reference.
template <class I, const IID* Iid, class... A, class Use>
HRESULT with_callback(std::function<HRESULT(A...)> fn, Use use) {
  auto* callback = new Callback<I, Iid, A...>(std::move(fn));
  const HRESULT hr = use(static_cast<I*>(callback));
  // Whatever `use` registered the callback with holds its own reference; if it took none, this
  // Release deletes the callback.
  callback->Release();
  return hr;
}

// Converts, then frees the runtime-allocated text with CoTaskMemFree; null gives an empty string.
std::string take_string(LPWSTR text) {
  if (text == nullptr) return {};
  std::string out = to_utf8(text);
  CoTaskMemFree(text);
  return out;
}

// The loader is taken from the program's own folder at run time, so that a program without it
// ends as any failed start does instead of with the system's own "DLL not found".
constexpr wchar_t loader_name[] = L"WebView2Loader.dll";
using CreateEnvironment = decltype(&CreateCoreWebView2EnvironmentWithOptions);

// Where the runtime can be had, for the player.
constexpr wchar_t runtime_address[] = L"https://developer.microsoft.com/microsoft-edge/webview2/";

// Why the view could not be made, for the failure's line and the player's notice.
enum class Missing { nothing, loader, runtime, broken_runtime, ended };

// Only ERROR_FILE_NOT_FOUND counts as an absent runtime; every other failure code is treated as a
// runtime that is there but will not start.
Missing runtime_trouble(HRESULT hr) {
  return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? Missing::runtime
                                                        : Missing::broken_runtime;
}

std::string runtime_failure(HRESULT hr) {
  return runtime_trouble(hr) == Missing::runtime
             ? "the Microsoft Edge WebView2 Runtime is not installed"
             : "cannot start the WebView2 runtime";
}

// The render process may fail this often (each time the page is loaded again) before the
// launcher gives up instead of reloading for ever.
constexpr int reloads_allowed = 3;

class WebView2View final : public View {
 public:
  // close() runs again here; after a first call the Com members are already empty.
  ~WebView2View() override { close(); }

  void create(HWND parent, const ViewSettings& settings, ViewEvents& events) override {
    parent_ = parent;
    events_ = &events;
    settings_ = settings;
    // When the loader cannot be used, load_loader has already reported through view_created, so
    // create just returns.
    const CreateEnvironment create_environment = load_loader();
    if (create_environment == nullptr) return;
    // The background through the environment as well: the controller's own setting comes only
    // once it exists, and until then the runtime would paint white.
    if (GetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", nullptr, 0) == 0) {
      wchar_t argb[16];
      const auto& bg = settings.background;
      swprintf(argb, 16, L"%02X%02X%02X%02X", bg.a, bg.r, bg.g, bg.b);
      SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", argb);
    }
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // RPC_E_CHANGED_MODE means COM already runs on this thread in another model, which is
    // accepted.
    if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) return fail_with("cannot start COM", hr);
    // Creation is asynchronous: environment_created and then controller_created follow through the
    // callbacks, and only a failure returned at once is handled here.
    const HRESULT started =
        with_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                      &IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            std::function<HRESULT(HRESULT, ICoreWebView2Environment*)>(
                [this](HRESULT result, ICoreWebView2Environment* environment) {
                  return environment_created(result, environment);
                }),
            [&](ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
              // An empty data folder passes null, so the runtime picks its own.
              return create_environment(
                  nullptr, settings_.data_folder.empty() ? nullptr : settings_.data_folder.c_str(),
                  nullptr, handler);
            });
    if (FAILED(started)) {
      missing_ = runtime_trouble(started);
      fail_with(runtime_failure(started), started);
    }
  }

  // Until the controller exists this and the calls below do nothing.
  void set_bounds(const RECT& bounds) override {
    if (controller_) controller_->put_Bounds(bounds);
  }

  void navigate(const std::string& uri) override {
    if (webview_) webview_->Navigate(to_wide(uri).c_str());
  }

  void post(const std::string& json) override {
    if (webview_) webview_->PostWebMessageAsString(to_wide(json).c_str());
  }

  void focus() override {
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

  void parent_moved() override {
    // The view places its pop-ups and the input method's window from where the window is.
    if (controller_) controller_->NotifyParentWindowPositionChanged();
  }

  std::wstring player_notice() const override {
    // The notice follows missing_, set wherever the failure was recorded; Missing::nothing gives
    // an empty notice, leaving only the failure's line.
    switch (missing_) {
      case Missing::loader:
        return L"Talven ist nicht vollständig installiert: die Datei WebView2Loader.dll fehlt im "
               L"Ordner des Programms. Bitte installiere Talven neu.";
      case Missing::runtime:
        return std::wstring(
                   L"Talven braucht die Microsoft Edge WebView2 Runtime, die auf diesem "
                   L"Computer fehlt. Bitte installiere sie (kostenlos, von Microsoft: die "
                   L"\u201EEvergreen\u201C-Runtime unter ") +
               runtime_address + L") und starte Talven danach.";
      case Missing::broken_runtime:
        return std::wstring(
                   L"Die Microsoft Edge WebView2 Runtime auf diesem Computer lässt sich "
                   L"nicht starten. Bitte installiere sie neu (kostenlos, von Microsoft: "
                   L"die \u201EEvergreen\u201C-Runtime unter ") +
               runtime_address + L") und starte Talven danach.";
      case Missing::ended:
        return std::wstring(
                   L"Die Microsoft Edge WebView2 Runtime, in der Talven seine Seite "
                   L"zeigt, wurde unerwartet beendet. Bitte starte Talven neu; geschieht "
                   L"das wieder, installiere die Runtime neu (kostenlos, von Microsoft: "
                   L"die \u201EEvergreen\u201C-Runtime unter ") +
               runtime_address + L").";
      case Missing::nothing:
        break;
    }
    return {};
  }

  void close() override {
    // The controller is closed before any reference is dropped; the references then go from the
    // web view down to the environment.
    if (controller_) controller_->Close();
    webview_.reset();
    controller_.reset();
    environment_.reset();
  }

 private:
  CreateEnvironment load_loader() {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    path.erase(path.find_last_of(L"\\/") + 1);
    path += loader_name;
    // LOAD_WITH_ALTERED_SEARCH_PATH makes the loader's own dependencies resolve from its folder.
    HMODULE loader = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (loader == nullptr) {
      const DWORD error = GetLastError();
      missing_ = Missing::loader;
      fail_with("cannot load WebView2Loader.dll", HRESULT_FROM_WIN32(error));
      return nullptr;
    }
    // Kept for the process's life: the runtime's objects may come from it.
    auto* create = reinterpret_cast<CreateEnvironment>(reinterpret_cast<void*>(
        GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    // A loader without the entry point counts as a missing loader too, with GetProcAddress's
    // error.
    if (create == nullptr) {
      missing_ = Missing::loader;
      fail_with("WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions",
                HRESULT_FROM_WIN32(GetLastError()));
    }
    return create;
  }

  void fail_with(const std::string& what, HRESULT hr) {
    // Only the first outcome reaches view_created: once a failure is reported, later failures and
    // the success below are dropped.
    if (reported_) return;
    reported_ = true;
    events_->view_created(fail(what + ": " + hresult_message(hr)));
  }

  HRESULT environment_created(HRESULT result, ICoreWebView2Environment* environment) {
    // A failed result or a null environment both report as runtime trouble, a null one with
    // E_FAIL. S_OK goes back to the runtime either way, since the failure has already been handled
    // here.
    if (FAILED(result) || environment == nullptr) {
      missing_ = runtime_trouble(result);
      fail_with(runtime_failure(result), FAILED(result) ? result : E_FAIL);
      return S_OK;
    }
    environment_.adopt_ref(environment);
    const HRESULT hr =
        with_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                      &IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            std::function<HRESULT(HRESULT, ICoreWebView2Controller*)>(
                [this](HRESULT r, ICoreWebView2Controller* controller) {
                  return controller_created(r, controller);
                }),
            [&](ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
              // The controller is made as a child of the window given to create.
              return environment_->CreateCoreWebView2Controller(parent_, handler);
            });
    if (FAILED(hr)) fail_with("cannot create the web view", hr);
    return S_OK;
  }

  HRESULT controller_created(HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || controller == nullptr) {
      fail_with("cannot create the web view", FAILED(result) ? result : E_FAIL);
      return S_OK;
    }
    controller_.adopt_ref(controller);
    // The web view sits behind the controller; without it every later step is skipped.
    if (HRESULT hr = controller_->get_CoreWebView2(webview_.put()); FAILED(hr)) {
      fail_with("cannot reach the web view", hr);
      return S_OK;
    }

    EventRegistrationToken token{};

    // The configured colour wherever the page has not painted.
    Com<ICoreWebView2Controller2> controller2;
    // The background needs the controller's second interface; a runtime without it keeps only the
    // environment variable's colour.
    if (SUCCEEDED(controller_->QueryInterface(IID_ICoreWebView2Controller2,
                                              reinterpret_cast<void**>(controller2.put())))) {
      const auto& bg = settings_.background;
      controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{bg.a, bg.r, bg.g, bg.b});
    }

    // Settings go on before any navigation, so the first page already runs without the browser's
    // extras.
    apply_settings();

    // A crashed page is loaded again; a runtime that ended takes the window with it.
    with_callback<ICoreWebView2ProcessFailedEventHandler,
                  &IID_ICoreWebView2ProcessFailedEventHandler>(
        std::function<HRESULT(ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*)>(
            [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
              // The kind decides between reloading the page and ending the view; see
              // process_failed.
              COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
              args->get_ProcessFailedKind(&kind);
              process_failed(kind);
              return S_OK;
            }),
        [&](ICoreWebView2ProcessFailedEventHandler* h) {
          return webview_->add_ProcessFailed(h, &token);
        });

    // Every request goes through the window: the page host is answered from the asset table,
    // everything else is refused there.
    webview_->AddWebResourceRequestedFilter(L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    // With the filter on every address and every kind of resource, each request reaches on_request
    // and so the window's answer.
    with_callback<ICoreWebView2WebResourceRequestedEventHandler,
                  &IID_ICoreWebView2WebResourceRequestedEventHandler>(
        std::function<HRESULT(ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*)>(
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
              return on_request(args);
            }),
        [&](ICoreWebView2WebResourceRequestedEventHandler* h) {
          return webview_->add_WebResourceRequested(h, &token);
        });

    with_callback<ICoreWebView2WebMessageReceivedEventHandler,
                  &IID_ICoreWebView2WebMessageReceivedEventHandler>(
        std::function<HRESULT(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*)>(
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
              // The source comes from the runtime, not from the message, so page_message gets the
              // sending document's real address; a message that is not a string fails
              // TryGetWebMessageAsString and is dropped.
              LPWSTR source = nullptr, text = nullptr;
              args->get_Source(&source);
              const std::string from = take_string(source);
              // Anything but a string is not the bridge's.
              if (SUCCEEDED(args->TryGetWebMessageAsString(&text)))
                events_->page_message(from, take_string(text));
              return S_OK;
            }),
        [&](ICoreWebView2WebMessageReceivedEventHandler* h) {
          return webview_->add_WebMessageReceived(h, &token);
        });

    with_callback<ICoreWebView2NavigationStartingEventHandler,
                  &IID_ICoreWebView2NavigationStartingEventHandler>(
        std::function<HRESULT(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*)>(
            [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
              LPWSTR uri = nullptr;
              args->get_Uri(&uri);
              const std::string target = take_string(uri);
              // A refused navigation is cancelled and never reported as started.
              if (!events_->may_navigate(target)) {
                args->put_Cancel(TRUE);
              } else {
                events_->navigation_started(target);
              }
              return S_OK;
            }),
        [&](ICoreWebView2NavigationStartingEventHandler* h) {
          return webview_->add_NavigationStarting(h, &token);
        });

    with_callback<ICoreWebView2NavigationCompletedEventHandler,
                  &IID_ICoreWebView2NavigationCompletedEventHandler>(
        std::function<HRESULT(ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*)>(
            [this](ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) {
              BOOL ok = FALSE;
              args->get_IsSuccess(&ok);
              LPWSTR uri = nullptr;
              // The address is the web view's current source, read from the sender.
              sender->get_Source(&uri);
              events_->navigation_finished(take_string(uri), ok != FALSE);
              return S_OK;
            }),
        [&](ICoreWebView2NavigationCompletedEventHandler* h) {
          return webview_->add_NavigationCompleted(h, &token);
        });

    // No other windows: the page is the only content.
    with_callback<ICoreWebView2NewWindowRequestedEventHandler,
                  &IID_ICoreWebView2NewWindowRequestedEventHandler>(
        std::function<HRESULT(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*)>(
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
              // Marked handled without handing over a new web view, so no window opens.
              args->put_Handled(TRUE);
              return S_OK;
            }),
        [&](ICoreWebView2NewWindowRequestedEventHandler* h) {
          return webview_->add_NewWindowRequested(h, &token);
        });

    controller_->put_IsVisible(TRUE);

    // The bridge must be in place before the first document: the view counts as made once the
    // runtime has taken the script.
    const HRESULT added =
        with_callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                      &IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            std::function<HRESULT(HRESULT, LPCWSTR)>([this](HRESULT r, LPCWSTR) {
              // The view counts as made only once the runtime has taken the bridge script;
              // reported_ keeps this success from following an earlier failure.
              if (FAILED(r)) {
                fail_with("cannot add the bridge script to the web view", r);
              } else if (!reported_) {
                reported_ = true;
                events_->view_created({});
              }
              return S_OK;
            }),
            [&](ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) {
              return webview_->AddScriptToExecuteOnDocumentCreated(
                  to_wide(settings_.bridge_script).c_str(), h);
            });
    // A failure returned at once is reported here; the callback covers one that comes later.
    if (FAILED(added)) fail_with("cannot add the bridge script to the web view", added);
    return S_OK;
  }

  // A shipped program's web view: no developer tools, and nothing of a browser's own (its keys,
  // status bar, zoom, autofill, swipe navigation), as the Linux web view has it.
  void apply_settings() {
    Com<ICoreWebView2Settings> settings;
    if (FAILED(webview_->get_Settings(settings.put()))) return;
    // The same flag governs the developer tools and, where the runtime offers it, the browser
    // keys.
    const BOOL tools = settings_.developer_tools ? TRUE : FALSE;
    settings->put_AreDevToolsEnabled(tools);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    Com<ICoreWebView2Settings3> settings3;
    if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3,
                                           reinterpret_cast<void**>(settings3.put())))) {
      // F12 and the like are browser keys too; reload (F5) and print go with them.
      settings3->put_AreBrowserAcceleratorKeysEnabled(tools);
    }
    Com<ICoreWebView2Settings4> settings4;
    if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings4,
                                           reinterpret_cast<void**>(settings4.put())))) {
      settings4->put_IsGeneralAutofillEnabled(FALSE);
      settings4->put_IsPasswordAutosaveEnabled(FALSE);
    }
    Com<ICoreWebView2Settings6> settings6;
    if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings6,
                                           reinterpret_cast<void**>(settings6.put())))) {
      settings6->put_IsSwipeNavigationEnabled(FALSE);
    }
  }

  void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    switch (kind) {
      // The browser process ending takes the whole web view; the window hears it through
      // view_failed with the ended notice.
      case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
        // The web view is gone and cannot come back in this window.
        missing_ = Missing::ended;
        events_->view_failed(fail("the WebView2 runtime ended unexpectedly"));
        return;
      case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
        // The page is gone or stuck: load it again, a few times at most.
        if (++reloads_ > reloads_allowed) {
          missing_ = Missing::ended;
          events_->view_failed(fail("the page's process of the WebView2 runtime failed " +
                                    std::to_string(reloads_) + " times"));
        } else if (webview_) {
          webview_->Reload();
        }
        return;
      default:
        // Helper processes (GPU, utility, frames) the runtime starts again itself.
        return;
    }
  }

  // Every answer comes from the window; a request whose details cannot be read gets no response
  // from here.
  HRESULT on_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
    Com<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put()))) return S_OK;
    LPWSTR uri = nullptr;
    request->get_Uri(&uri);
    const Response response = events_->answer(take_string(uri));

    std::wstring headers;
    // Headers join as "name: value" lines separated by CRLF: two headers give "Content-Type:
    // text/html\r\nCache-Control: no-store".
    for (const auto& [name, value] : response.headers) {
      if (!headers.empty()) headers += L"\r\n";
      headers += to_wide(name) + L": " + to_wide(value);
    }
    // The body is copied into a memory stream; when the response cannot be made, the request is
    // left without one.
    IStream* raw = SHCreateMemStream(reinterpret_cast<const BYTE*>(response.body.data()),
                                     static_cast<UINT>(response.body.size()));
    Com<ICoreWebView2WebResourceResponse> answer;
    if (SUCCEEDED(environment_->CreateWebResourceResponse(raw, response.status,
                                                          to_wide(response.reason).c_str(),
                                                          headers.c_str(), answer.put()))) {
      args->put_Response(answer.get());
    }
    // This side's stream reference is dropped whether or not a response was made.
    if (raw != nullptr) raw->Release();
    return S_OK;
  }

  HWND parent_ = nullptr;
  ViewEvents* events_ = nullptr;
  ViewSettings settings_;
  // Whether view_created has been called, by success or failure.
  bool reported_ = false;
  Missing missing_ = Missing::nothing;
  // Render-process failures so far, against reloads_allowed.
  int reloads_ = 0;
  Com<ICoreWebView2Environment> environment_;
  Com<ICoreWebView2Controller> controller_;
  Com<ICoreWebView2> webview_;
};

}  // namespace

std::unique_ptr<View> make_webview2_view() {
  return std::make_unique<WebView2View>();
}

}  // namespace talven::shell::win32
