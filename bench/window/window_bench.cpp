// Start-up of the real window under a private Xvfb: the time from starting the launcher to the
// page's first paint on screen, the memory (PSS) of all the launcher's processes, the web view's
// web and network processes included, and the processor time they take while the window is
// shown and while it is minimised.
// Each round also starts the same launcher built with a blank page (talven-launcher-blank), the
// two in turn, so that first paint is also given as a ratio to the blank page's: what the page
// itself costs, on whatever machine and load the rounds ran.
//
// First paint is read off the X server: the window is grabbed every few milliseconds until it
// shows pixels that are neither unpainted (black) nor the window's background #1F1D24.
// Idle CPU is the user and system time of every process of the launcher's tree over a span,
// divided by the span's length: cores in use, 1.0 being one core busy all the time.
//   window_bench [runs]     (default 5; each run with a fresh HOME, so a cold web-view profile)
// Environment: WINDOW_BENCH_SETTLE=<s> weighs that long after first paint (default 3);
// WINDOW_BENCH_IDLE=<s> is each CPU span (default 10; 0 measures none);
// WINDOW_BENCH_WM=<program> is the window manager that minimises the window (default openbox when
// it is installed; without one the bench unmaps the window itself, as a window manager does);
// WINDOW_BENCH_LAUNCHER=<path> runs another build of the launcher (WINDOW_BENCH_BLANK=<path>
// another blank one).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "temp_dir.hpp"
#include "window_harness.hpp"

namespace {

namespace fs = std::filesystem;
using namespace talven::testing;

// The window with this title, searched in depth: a window manager puts the launcher's window
// inside a frame of its own.
Window find_named(Display* display, Window root, const char* name) {
  Window parent_return, root_return, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, root, &root_return, &parent_return, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* title = nullptr;
    if (XFetchName(display, children[i], &title) && title) {
      if (std::string(title) == name) found = children[i];
      XFree(title);
    }
  }
  for (unsigned i = 0; i < count && !found; ++i) found = find_named(display, children[i], name);
  if (children) XFree(children);
  return found;
}

// Pixels that the page has painted: neither black (not drawn yet) nor the background.
std::size_t painted_pixels(Display* display, Window window) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(display, window, &attrs) || attrs.map_state != IsViewable) return 0;
  XImage* image = XGetImage(display, window, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  if (!image) return 0;
  std::size_t painted = 0;
  for (int y = 0; y < attrs.height; y += 2) {
    for (int x = 0; x < attrs.width; x += 2) {
      const unsigned long p = XGetPixel(image, x, y) & 0xFFFFFF;
      if (p != 0x000000 && p != 0x1F1D24) ++painted;
    }
  }
  XDestroyImage(image);
  return painted;
}

struct Memory {
  double total_mib = 0;
  // The distinct pages that the tree's processes have resident: what their PSS would add up to
  // if no other process on the machine shared their libraries. PSS moves with whatever else runs
  // (other web views share the engine's pages); this does not.
  double distinct_mib = 0;
  std::vector<std::pair<std::string, double>> parts;
};

// Adds the physical frame numbers of pid's resident pages to `frames` (needs root for the numbers;
// returns false without them).
bool add_frames(int pid, std::unordered_set<std::uint64_t>& frames) {
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream smaps(dir + "/smaps");
  const int pagemap = open((dir + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
  if (!smaps || pagemap < 0) {
    if (pagemap >= 0) close(pagemap);
    return false;
  }
  bool numbers = true;
  std::string line;
  std::uint64_t begin = 0, end = 0;
  std::vector<std::uint64_t> entries;
  while (std::getline(smaps, line)) {
    unsigned long long b, e;
    if (std::sscanf(line.c_str(), "%llx-%llx ", &b, &e) == 2 && line.find(' ') > line.find('-')) {
      begin = b;
      end = e;
      continue;
    }
    unsigned long long rss_kib;
    // Only ranges with resident pages: the engine reserves gigabytes it never touches.
    if (std::sscanf(line.c_str(), "Rss: %llu kB", &rss_kib) != 1 || rss_kib == 0) continue;
    const std::uint64_t pages = (end - begin) / 4096;
    entries.resize(pages);
    const auto want = static_cast<ssize_t>(pages * sizeof(std::uint64_t));
    if (pread(pagemap, entries.data(), want,
              static_cast<off_t>(begin / 4096 * sizeof(std::uint64_t))) != want) {
      continue;
    }
    for (const auto entry : entries) {
      if (!(entry >> 63)) continue;  // not present
      const std::uint64_t frame = entry & ((std::uint64_t{1} << 55) - 1);
      if (frame == 0) numbers = false;
      frames.insert(frame);
    }
  }
  close(pagemap);
  return numbers;
}

// Cores in use by the launcher's processes over `span`; also per process name.
struct Cpu {
  double cores = 0;
  std::map<std::string, double> parts;
};

Cpu cpu_over(int root, std::chrono::duration<double> span) {
  std::map<int, long long> before;
  for (int pid : process_tree(root)) before[pid] = cpu_ticks(pid);
  const auto start = Clock::now();
  std::this_thread::sleep_for(span);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  Cpu cpu;
  for (int pid : process_tree(root)) {
    const auto was = before.find(pid);
    const long long used = cpu_ticks(pid) - (was == before.end() ? 0 : was->second);
    const double cores = static_cast<double>(used) / tick / seconds;
    cpu.cores += cores;
    cpu.parts[process_name(pid)] += cores;
  }
  return cpu;
}

// Minimises the window the way a desktop does: through the window manager when one runs, else
// by unmapping it, which is what the manager itself does to an iconified window.
void minimise(Display* display, Window window, bool have_wm) {
  if (have_wm) {
    XIconifyWindow(display, window, DefaultScreen(display));
  } else {
    XUnmapWindow(display, window);
  }
  XFlush(display);
}

// PSS of the launcher and every process below it.
Memory pss_of_tree(int root) {
  const auto tree = process_tree(root);
  Memory memory;
  std::unordered_set<std::uint64_t> frames;
  bool numbers = true;
  for (int pid : tree) {
    numbers = add_frames(pid, frames) && numbers;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    double kib = 0;
    while (rollup >> key) {
      if (key == "Pss:") {
        rollup >> kib;
        break;
      }
      rollup.ignore(1 << 12, '\n');
    }
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    memory.total_mib += kib / 1024;
    memory.parts.emplace_back(name, kib / 1024);
  }
  memory.distinct_mib = numbers ? static_cast<double>(frames.size()) * 4096 / (1024 * 1024) : -1;
  return memory;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Started {
  std::unique_ptr<Launcher> launcher;
  Window window = 0;
  double first_paint = -1;  // seconds; below 0 when nothing was painted within 20 s
};

// Starts the launcher at `path` with its own HOME (a cold web-view profile) and waits for the
// window's first paint.
Started start_window(const std::string& path, const fs::path& home, const std::string& x_display,
                     Display* display) {
  const auto start = Clock::now();
  std::vector<std::string> env = {"PATH=" + std::string(std::getenv("PATH")),
                                  "HOME=" + home.string(), "DISPLAY=" + x_display};
  // The switches of the web engine, its script engine and GTK pass through, to compare modes;
  // they win over the values that the launcher sets for itself.
  for (char** e = environ; *e; ++e) {
    const std::string_view var(*e);
    if (var.starts_with("WEBKIT_") || var.starts_with("JSC_") || var.starts_with("GDK_"))
      env.emplace_back(var);
  }
  Started started;
  started.launcher = std::make_unique<Launcher>(path, env);
  const Window root = DefaultRootWindow(display);
  while (Clock::now() - start < 20s) {
    if (!started.window) started.window = find_named(display, root, "Talven");
    if (started.window && painted_pixels(display, started.window) > 500) {
      started.first_paint = std::chrono::duration<double>(Clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(2ms);
  }
  return started;
}

struct Spread {
  double best, median, worst;
};

Spread spread(const std::vector<double>& v) {
  return {*std::min_element(v.begin(), v.end()), median(v), *std::max_element(v.begin(), v.end())};
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // Seconds from first paint to weighing; WINDOW_BENCH_SETTLE=45 weighs after every picture has
  // been shown once (eight pictures, one every 5 s).
  const char* settle_env = std::getenv("WINDOW_BENCH_SETTLE");
  const double settle_s = settle_env ? std::max(0.0, std::atof(settle_env)) : 3.0;
  // WINDOW_BENCH_LAUNCHER weighs another build of the launcher, to compare two side by side.
  const char* launcher_env = std::getenv("WINDOW_BENCH_LAUNCHER");
  const std::string launcher_path = launcher_env && *launcher_env ? launcher_env : TALVEN_LAUNCHER;
  const char* blank_env = std::getenv("WINDOW_BENCH_BLANK");
  const std::string blank_path = blank_env && *blank_env ? blank_env : TALVEN_LAUNCHER_BLANK;
  const char* idle_env = std::getenv("WINDOW_BENCH_IDLE");
  const double idle_s = idle_env ? std::max(0.0, std::atof(idle_env)) : 10.0;
  const char* wm_env = std::getenv("WINDOW_BENCH_WM");
  const std::string wm = on_path(wm_env ? wm_env : "openbox");
  if (!wm.empty()) setenv("WINDOW_TEST_WM", wm.c_str(), 1);
  Xvfb xvfb;
  if (xvfb.display().empty()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  std::optional<WindowManager> window_manager;
  if (!wm.empty()) window_manager.emplace(xvfb.display());
  std::printf("window manager: %s\n",
              wm.empty() ? "none (minimising unmaps the window)" : wm.c_str());
  Display* display = XOpenDisplay(xvfb.display().c_str());
  if (!display) {
    std::fprintf(stderr, "cannot open %s\n", xvfb.display().c_str());
    return 1;
  }
  // Windows of a run that is ending vanish between the query and the look; that is no error.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });

  std::vector<double> paint_s, blank_s, pss_mib, distinct_mib, shown_cores, minimised_cores;
  Memory last;
  Cpu last_shown, last_minimised;
  for (int run = 0; run < runs; ++run) {
    // The blank page's start, before the page's in odd rounds and after it in even ones, so that a
    // load that changes during the rounds weighs on both alike.
    const auto blank_round = [&] {
      TempDir home;
      Started blank = start_window(blank_path, home.path(), xvfb.display(), display);
      if (blank.first_paint < 0) {
        std::fprintf(stderr, "run %d: the blank page painted nothing within 20 s\n%s", run + 1,
                     blank.launcher->errors().c_str());
        return false;
      }
      blank.launcher->signal(SIGTERM);
      blank.launcher->finish(10s);
      blank_s.push_back(blank.first_paint);
      return true;
    };
    if (run % 2 == 0 && !blank_round()) return 1;
    TempDir home;
    Started started = start_window(launcher_path, home.path(), xvfb.display(), display);
    Launcher& launcher = *started.launcher;
    const Window window = started.window;
    const double first_paint = started.first_paint;
    if (first_paint < 0) {
      std::fprintf(stderr, "run %d: no paint within 20 s\n%s", run + 1, launcher.errors().c_str());
      return 1;
    }
    // Let the page settle (pictures, fonts, its first commands), then weigh every process.
    std::this_thread::sleep_for(std::chrono::duration<double>(settle_s));
    last = pss_of_tree(launcher.pid());
    if (idle_s > 0) {
      last_shown = cpu_over(launcher.pid(), std::chrono::duration<double>(idle_s));
      minimise(display, window, !wm.empty());
      std::this_thread::sleep_for(2s);  // the page hears of it and its last frames end
      last_minimised = cpu_over(launcher.pid(), std::chrono::duration<double>(idle_s));
      shown_cores.push_back(last_shown.cores);
      minimised_cores.push_back(last_minimised.cores);
    }
    launcher.signal(SIGTERM);
    launcher.finish(10s);
    if (run % 2 == 1 && !blank_round()) return 1;
    paint_s.push_back(first_paint);
    pss_mib.push_back(last.total_mib);
    distinct_mib.push_back(last.distinct_mib);
    std::printf("run %d: first paint %.3f s (blank page %.3f s), PSS %.1f MiB", run + 1,
                first_paint, blank_s.back(), last.total_mib);
    if (last.distinct_mib >= 0) std::printf(", distinct pages %.1f MiB", last.distinct_mib);
    if (idle_s > 0)
      std::printf(", CPU shown %.3f cores, minimised %.3f cores", last_shown.cores,
                  last_minimised.cores);
    std::printf("\n");
  }
  XCloseDisplay(display);

  const Spread page = spread(paint_s), blank = spread(blank_s);
  std::printf("start to first paint, page: best %.3f s, median %.3f s (%.3f to %.3f)\n", page.best,
              page.median, page.best, page.worst);
  std::printf("start to first paint, the same window on a blank page: best %.3f s, median %.3f s",
              blank.best, blank.median);
  std::printf(" (%.3f to %.3f), %d rounds\n", blank.best, blank.worst, runs);
  std::printf(
      "first paint as a ratio to the blank page: best %.2fx, median %.2fx   goal <= 1.10x\n",
      page.best / blank.best, page.median / blank.median);
  std::printf(
      "PSS of all launcher processes: median %.1f MiB (min %.1f, max %.1f)   goal <= 200 MiB\n",
      median(pss_mib), *std::min_element(pss_mib.begin(), pss_mib.end()),
      *std::max_element(pss_mib.begin(), pss_mib.end()));
  if (distinct_mib.front() >= 0) {
    std::printf(
        "distinct resident pages of those processes (PSS if they shared with nothing else): median "
        "%.1f MiB\n",
        median(distinct_mib));
  }
  std::printf("  last run:");
  for (const auto& [name, mib] : last.parts) std::printf(" %s %.1f MiB;", name.c_str(), mib);
  std::printf("\n");
  if (!shown_cores.empty()) {
    std::printf(
        "idle CPU of all launcher processes over %.0f s, window shown: median %.3f cores (min "
        "%.3f, max %.3f)   goal <= 0.300 cores without a GPU\n",
        idle_s, median(shown_cores), *std::min_element(shown_cores.begin(), shown_cores.end()),
        *std::max_element(shown_cores.begin(), shown_cores.end()));
    std::printf(
        "idle CPU, window minimised: median %.3f cores (min %.3f, max %.3f)   target <= 0.050 "
        "cores\n",
        median(minimised_cores), *std::min_element(minimised_cores.begin(), minimised_cores.end()),
        *std::max_element(minimised_cores.begin(), minimised_cores.end()));
    for (const auto* cpu : {&last_shown, &last_minimised}) {
      std::printf("  last run, %s:", cpu == &last_shown ? "shown" : "minimised");
      for (const auto& [name, cores] : cpu->parts) std::printf(" %s %.3f;", name.c_str(), cores);
      std::printf("\n");
    }
  }
  return 0;
}
