// Start-up of the real window under a private Xvfb: the time from starting the launcher to the
// page's first paint on screen, and the memory (PSS) of all the launcher's processes, the web
// view's web and network processes included.
//
// First paint is read off the X server: the window is grabbed every few milliseconds until it
// shows pixels that are neither unpainted (black) nor the window's background #1F1D24.
//   window_bench [runs]     (default 5; each run with a fresh HOME, so a cold web-view profile)
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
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
  std::vector<std::pair<std::string, double>> parts;
};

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
  for (int pid : tree) {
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
  return memory;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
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

  std::vector<double> paint_s, pss_mib;
  Memory last;
  for (int run = 0; run < runs; ++run) {
    TempDir home;
    const auto start = Clock::now();
    std::vector<std::string> env = {"PATH=" + std::string(std::getenv("PATH")), "HOME=" + home.path().string(),
                                    "DISPLAY=" + xvfb.display()};
    // The web engine's own switches pass through, to compare its rendering modes.
    for (char** e = environ; *e; ++e) {
      if (std::string_view(*e).starts_with("WEBKIT_")) env.emplace_back(*e);
    }
    Launcher launcher(TALVEN_LAUNCHER, env);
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
    std::this_thread::sleep_for(3s);
    last = pss_of_tree(launcher.pid());
    launcher.signal(SIGTERM);
    launcher.finish(10s);
    paint_s.push_back(first_paint);
    pss_mib.push_back(last.total_mib);
    std::printf("run %d: first paint %.3f s, PSS %.1f MiB\n", run + 1, first_paint, last.total_mib);
  }
  XCloseDisplay(display);

  std::printf("start to first paint: median %.3f s (min %.3f, max %.3f, %d runs)   target <= 0.400 s\n",
              median(paint_s), *std::min_element(paint_s.begin(), paint_s.end()),
              *std::max_element(paint_s.begin(), paint_s.end()), runs);
  std::printf("PSS of all launcher processes: median %.1f MiB (min %.1f, max %.1f)   target <= 200 MiB\n",
              median(pss_mib), *std::min_element(pss_mib.begin(), pss_mib.end()),
              *std::max_element(pss_mib.begin(), pss_mib.end()));
  std::printf("  last run:");
  for (const auto& [name, mib] : last.parts) std::printf(" %s %.1f MiB;", name.c_str(), mib);
  std::printf("\n");
  return 0;
}
