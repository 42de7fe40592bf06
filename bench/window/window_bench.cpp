// Start-up of the real window under a private Xvfb: the time from starting the launcher to the
// page's first paint on screen, and the memory (PSS) of all the launcher's processes, the web
// view's web and network processes included.
//
// First paint is read off the X server: the window is grabbed every few milliseconds until it
// shows pixels that are neither unpainted (black) nor the window's background #1F1D24.
//   window_bench [runs]     (default 5; each run with a fresh HOME, so a cold web-view profile)
// Environment: WINDOW_BENCH_SETTLE=<s> weighs that long after first paint (default 3);
// WINDOW_BENCH_LAUNCHER=<path> runs another build of the launcher.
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

std::map<int, int> parents() {
  std::map<int, int> parent_of;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    int ppid;
    rest >> state >> ppid;
    parent_of[std::stoi(name)] = ppid;
  }
  return parent_of;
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
    if (pread(pagemap, entries.data(), want, static_cast<off_t>(begin / 4096 * sizeof(std::uint64_t))) != want) {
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

// PSS of the launcher and every process below it.
Memory pss_of_tree(int root) {
  const auto parent_of = parents();
  std::set<int> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, ppid] : parent_of) {
      if (tree.contains(ppid) && tree.insert(pid).second) grew = true;
    }
  }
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
  Xvfb xvfb;
  if (xvfb.display().empty()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  Display* display = XOpenDisplay(xvfb.display().c_str());
  if (!display) {
    std::fprintf(stderr, "cannot open %s\n", xvfb.display().c_str());
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  // Windows of a run that is ending vanish between the query and the look; that is no error.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });

  std::vector<double> paint_s, pss_mib, distinct_mib;
  Memory last;
  for (int run = 0; run < runs; ++run) {
    TempDir home;
    const auto start = Clock::now();
    std::vector<std::string> env = {"PATH=" + std::string(std::getenv("PATH")), "HOME=" + home.path().string(),
                                    "DISPLAY=" + xvfb.display()};
    // The switches of the web engine, its script engine and GTK pass through, to compare modes;
    // they win over the values that the launcher sets for itself.
    for (char** e = environ; *e; ++e) {
      const std::string_view var(*e);
      if (var.starts_with("WEBKIT_") || var.starts_with("JSC_") || var.starts_with("GDK_")) env.emplace_back(var);
    }
    Launcher launcher(launcher_path, env);
    double first_paint = -1;
    Window window = 0;
    while (Clock::now() - start < 20s) {
      if (!window) window = find_named(display, root, "Talven");
      if (window && painted_pixels(display, window) > 500) {
        first_paint = std::chrono::duration<double>(Clock::now() - start).count();
        break;
      }
      std::this_thread::sleep_for(2ms);
    }
    if (first_paint < 0) {
      std::fprintf(stderr, "run %d: no paint within 20 s\n%s", run + 1, launcher.errors().c_str());
      return 1;
    }
    // Let the page settle (pictures, fonts, its first commands), then weigh every process.
    std::this_thread::sleep_for(std::chrono::duration<double>(settle_s));
    last = pss_of_tree(launcher.pid());
    launcher.signal(SIGTERM);
    launcher.finish(10s);
    paint_s.push_back(first_paint);
    pss_mib.push_back(last.total_mib);
    distinct_mib.push_back(last.distinct_mib);
    std::printf("run %d: first paint %.3f s, PSS %.1f MiB", run + 1, first_paint, last.total_mib);
    if (last.distinct_mib >= 0) std::printf(", distinct pages %.1f MiB", last.distinct_mib);
    std::printf("\n");
  }
  XCloseDisplay(display);

  std::printf("start to first paint: median %.3f s (min %.3f, max %.3f, %d runs)   target <= 0.400 s\n",
              median(paint_s), *std::min_element(paint_s.begin(), paint_s.end()),
              *std::max_element(paint_s.begin(), paint_s.end()), runs);
  std::printf("PSS of all launcher processes: median %.1f MiB (min %.1f, max %.1f)   target <= 200 MiB\n",
              median(pss_mib), *std::min_element(pss_mib.begin(), pss_mib.end()),
              *std::max_element(pss_mib.begin(), pss_mib.end()));
  if (distinct_mib.front() >= 0) {
    std::printf("distinct resident pages of those processes (PSS if they shared with nothing else): median %.1f MiB\n",
                median(distinct_mib));
  }
  std::printf("  last run:");
  for (const auto& [name, mib] : last.parts) std::printf(" %s %.1f MiB;", name.c_str(), mib);
  std::printf("\n");
  return 0;
}
