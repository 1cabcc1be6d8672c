// Launch cost under a warm Wine: the whole launcher (plain mode, nothing
// staged) against a program that only starts the same editor, against the
// least a splash launcher does with plain GDI, and against the least the
// launcher's own GDI+ splash must do (the launch ratios), as medians of many
// interleaved runs; then where the launcher's time goes, step by step, from
// the stamps its benchmark build (launcher_trace) keeps in memory, and from
// the moments its log lines arrive.
//   launch_cost_bench.exe [runs [steps]]   (default 30; "steps": the step trace alone)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "cleanup/cleanup_win.h"
#include "log/log_file_win.h"
#include "splash/gdiplus_win.h"
#include "tests/win/install_fixture.h"
#include "tools/dbwin_listener.h"

namespace {

using wintest::Installation;

double Now() {
  static const double frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) * 1000.0 / frequency;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Milliseconds from the start of `exe` until it has ended; negative when it
// failed to start or did not exit with 0.
double TimeOneRun(const std::wstring& exe) {
  const double start = Now();
  const wintest::StartedProgram run = wintest::StartProgram(exe, L"");
  if (!run.process) return -1;
  const DWORD code = wintest::WaitExitCode(run.process.get(), 60000);
  const double elapsed = Now() - start;
  if (code != 0) std::fprintf(stderr, "exit code %lu\n", static_cast<unsigned long>(code));
  return code == 0 ? elapsed : -1;
}

// The launcher's milestones, recognised by the start of their log lines.
struct Milestone {
  const char* label;
  const wchar_t* linePrefix;
};
const Milestone kMilestones[] = {
    {"mutex taken, state channel read", L"[Info] Could not open file mapping object"},
    {"cleanup done, GDI+ up, picture loaded", L"[Info] "},  // the first "%d size" line
    {"transparency pass done", L"[Info] set transparent finish"},
    {"splash window shown", L"[Info] show splash finish"},
    {"worker: update source chosen", L"[Info] Copy Directory"},
    {"worker: editor being started", L"[Info] executing cmd"},
    {"message loop ended", L"[Info] launcher will exit"},
};
constexpr size_t kMilestoneCount = sizeof(kMilestones) / sizeof(kMilestones[0]);

bool IsSizeLine(const std::wstring& text) {
  return text.rfind(L"[Info] ", 0) == 0 && text.find(L" size: ") != std::wstring::npos;
}

// One launcher run with the debug output watched: when each milestone's line
// arrived and when the process ended, in ms after its start.
bool TraceOneRun(DbwinListener& listener, const std::wstring& exe, std::vector<std::vector<double>>& times) {
  std::vector<double> seen(kMilestoneCount + 1, -1);
  const double start = Now();
  const wintest::StartedProgram run = wintest::StartProgram(exe, L"");
  if (!run.process) return false;
  const DWORD pid = GetProcessId(run.process.get());
  DbwinListener::Line line;
  for (;;) {
    const Result<DbwinListener::Wake> got = listener.NextOr(run.process.get(), 60000, line);
    if (got && *got == DbwinListener::Wake::kOther) break;
    if (!got || *got != DbwinListener::Wake::kLine) return false;
    if (line.pid != pid) continue;
    const double at = Now() - start;
    for (size_t i = 0; i < kMilestoneCount; ++i) {
      const bool match = i == 1 ? IsSizeLine(line.text) : line.text.rfind(kMilestones[i].linePrefix, 0) == 0;
      if (match && seen[i] < 0) seen[i] = at;
    }
  }
  seen[kMilestoneCount] = Now() - start;
  for (size_t i = 0; i <= kMilestoneCount; ++i) {
    if (seen[i] >= 0) times[i].push_back(seen[i]);
  }
  return true;
}

// The stamps the benchmark build wrote at its end ("<ticks> <step>" lines),
// as ms after `startTicks`.
std::vector<std::pair<std::string, double>> ReadStepTrace(const std::wstring& path, LONGLONG startTicks) {
  std::vector<std::pair<std::string, double>> steps;
  FILE* file = _wfopen(path.c_str(), L"rb");
  if (file == nullptr) return steps;
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  char line[256];
  while (std::fgets(line, sizeof(line), file) != nullptr) {
    char* rest = nullptr;
    const long long ticks = std::strtoll(line, &rest, 10);
    if (rest == line || *rest != ' ') continue;
    std::string step(rest + 1);
    while (!step.empty() && (step.back() == '\n' || step.back() == '\r')) step.pop_back();
    steps.emplace_back(step,
                       static_cast<double>(ticks - startTicks) * 1000.0 / static_cast<double>(frequency.QuadPart));
  }
  std::fclose(file);
  return steps;
}

// One traced program's stamps over its runs: each step's ms after the start.
struct StepTrace {
  std::wstring exe;
  std::map<std::string, std::vector<double>> at;
  std::vector<double> ended;
};

// One run of a traced program, no listener.
bool TraceOnce(StepTrace& trace) {
  const std::wstring tracePath = trace.exe + L".trace";
  DeleteFileW(tracePath.c_str());
  LARGE_INTEGER start;
  QueryPerformanceCounter(&start);
  const double startMs = Now();
  const wintest::StartedProgram run = wintest::StartProgram(trace.exe, L"");
  if (!run.process || wintest::WaitExitCode(run.process.get(), 60000) != 0) return false;
  trace.ended.push_back(Now() - startMs);
  const auto steps = ReadStepTrace(tracePath, start.QuadPart);
  if (steps.empty()) return false;
  for (const auto& [step, ms] : steps) trace.at[step].push_back(ms);
  return true;
}

// The launcher's steps in the order of their median stamps, each with the
// step before it subtracted; beside them the floor's stamp of the same step,
// where it has one.
void PrintSteps(const StepTrace& launcher, const StepTrace& floor, int runs) {
  std::vector<std::pair<double, std::string>> order;
  for (const auto& [step, ms] : launcher.at) order.emplace_back(Median(ms), step);
  const std::string ended = "process ended (seen by this benchmark)";
  order.emplace_back(Median(launcher.ended), ended);
  std::sort(order.begin(), order.end());
  std::printf("the launcher's steps: median ms after its start, %d alternating runs of launcher_trace and\n", runs);
  std::printf("gdiplus_starter_trace (the GDI+ floor with the manifest and GDI+ at run time, stamped alike),\n");
  std::printf("no listener\n");
  std::printf("  %-44s %9s %9s   %9s %9s\n", "step", "launcher", "(step)", "floor", "(step)");
  double previous = 0;
  double floorPrevious = 0;
  for (const auto& [ms, step] : order) {
    std::printf("  %-44s %9.2f %+9.2f", step.c_str(), ms, ms - previous);
    previous = ms;
    const auto found = floor.at.find(step);
    if (found != floor.at.end() || step == ended) {
      const double floorMs = step == ended ? Median(floor.ended) : Median(found->second);
      std::printf("   %9.2f %+9.2f", floorMs, floorMs - floorPrevious);
      floorPrevious = floorMs;
    }
    std::printf("\n");
  }
}

// Alternating runs of the launcher's benchmark build and the floor's.
bool TraceSteps(const std::wstring& launcherExe, const std::wstring& floorExe, int runs) {
  StepTrace launcher{launcherExe, {}, {}};
  StepTrace floor{floorExe, {}, {}};
  for (int i = 0; i < runs; ++i) {
    if (!TraceOnce(i % 2 ? floor : launcher) || !TraceOnce(i % 2 ? launcher : floor)) return false;
  }
  PrintSteps(launcher, floor, runs);
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const int runs = argc > 1 ? std::max(1, _wtoi(argv[1])) : 30;
  const bool stepsOnly = argc > 2 && std::wstring(argv[2]) == L"steps";
  Installation install(L"cost");
  const std::wstring starter = install.dir() + L"\\minimal_starter.exe";
  const std::wstring windowed = install.dir() + L"\\windowed_starter.exe";
  const std::wstring splashed = install.dir() + L"\\splash_starter.exe";
  const std::wstring gdiplusSplashed = install.dir() + L"\\gdiplus_starter.exe";
  const std::wstring gdiplusSystem = install.dir() + L"\\gdiplus_starter_system.exe";
  const std::wstring stepTraced = install.dir() + L"\\launcher_trace.exe";
  const std::wstring floorTraced = install.dir() + L"\\gdiplus_starter_trace.exe";
  const std::wstring bare = install.dir() + L"\\launcher_nopicture.exe";
  const std::wstring unlogged = install.dir() + L"\\launcher_nologfile.exe";
  const std::wstring secondCopy = install.dir() + L"\\launcher_copy.exe";
  if (!install.ok() || !CopyFileW(wintest::BuildOutput(MINIMAL_STARTER_EXE).c_str(), starter.c_str(), FALSE) ||
      !CopyFileW(wintest::BuildOutput(WINDOWED_STARTER_EXE).c_str(), windowed.c_str(), FALSE) ||
      !CopyFileW(wintest::BuildOutput(SPLASH_STARTER_EXE).c_str(), splashed.c_str(), FALSE) ||
      !CopyFileW(wintest::BuildOutput(GDIPLUS_STARTER_EXE).c_str(), gdiplusSplashed.c_str(), FALSE) ||
      !CopyFileW(wintest::BuildOutput(GDIPLUS_STARTER_SYSTEM_EXE).c_str(), gdiplusSystem.c_str(), FALSE) ||
      !CopyFileW(wintest::BuildOutput(LAUNCHER_TRACE_EXE).c_str(), stepTraced.c_str(), FALSE) ||
      !CopyFileW(wintest::BuildOutput(GDIPLUS_STARTER_TRACE_EXE).c_str(), floorTraced.c_str(), FALSE) ||
      !CopyFileW(wintest::BuildOutput(LAUNCHER_NOSPLASH_EXE).c_str(), bare.c_str(), FALSE) ||
      !CopyFileW(wintest::BuildOutput(LAUNCHER_NOLOGFILE_EXE).c_str(), unlogged.c_str(), FALSE) ||
      !CopyFileW(wintest::BuildOutput(LAUNCHER_EXE).c_str(), secondCopy.c_str(), FALSE)) {
    std::fprintf(stderr, "cannot set up the installation\n");
    return 2;
  }

  struct Contender {
    const char* name;
    std::wstring exe;
    std::vector<double> ms;
  };
  Contender contenders[] = {{"minimal starter (CreateProcessW only)", starter, {}},
                            {"same, with user32 and gdi32 brought up", windowed, {}},
                            {"minimal splash launcher (720x400, GDI)", splashed, {}},
                            {"GDI+ floor, GDI+ imported", gdiplusSplashed, {}},
                            {"GDI+ floor + manifest, GDI+ at run time", gdiplusSystem, {}},
                            {"launcher", install.launcher(), {}},
                            {"launcher built without the log file", unlogged, {}},
                            {"launcher, a second copy (the noise)", secondCopy, {}},
                            {"launcher without splash picture", bare, {}}};
  if (stepsOnly) return TraceSteps(stepTraced, floorTraced, runs) ? 0 : 1;
  for (int warm = 0; warm < 3; ++warm) {
    for (Contender& c : contenders) TimeOneRun(c.exe);
  }
  // Each round runs every program once, starting at another one each round,
  // so that no program always follows the same one.
  const size_t count = std::size(contenders);
  for (int i = 0; i < runs; ++i) {
    for (size_t k = 0; k < count; ++k) {
      Contender& c = contenders[(static_cast<size_t>(i) + k) % count];
      double ms = TimeOneRun(c.exe);
      if (ms < 0) ms = TimeOneRun(c.exe);  // Wine now and then fails a start under load: once more
      if (ms < 0) {
        std::fprintf(stderr, "%s failed\n", c.name);
        return 1;
      }
      c.ms.push_back(ms);
    }
  }
  const double yardstick = Median(contenders[0].ms);
  std::printf("launch cost, warm Wine, plain mode, nothing staged: median of %d runs each\n", runs);
  for (const Contender& c : contenders) {
    std::printf("  %-40s %8.1f ms   x%.2f\n", c.name, Median(c.ms), Median(c.ms) / yardstick);
  }
  // Two launchers compared round by round, which cancels the machine's drift:
  // the log file's cost, and two copies of one program as the noise floor.
  auto pairedDifference = [](const Contender& a, const Contender& b) {
    std::vector<double> differences;
    for (size_t i = 0; i < a.ms.size(); ++i) differences.push_back(a.ms[i] - b.ms[i]);
    return Median(differences);
  };
  const Contender& splashStarter = contenders[2];
  const Contender& gdiplusStarter = contenders[3];
  const Contender& gdiplusSystemStarter = contenders[4];
  const Contender& launcher = contenders[5];
  const Contender& unloggedLauncher = contenders[6];
  const Contender& secondLauncher = contenders[7];
  std::printf("  %-40s %8.2f   (goal: at most 1.10)\n", "launch ratio: launcher / splash launcher",
              Median(launcher.ms) / Median(splashStarter.ms));
  std::printf("  %-40s %8.2f   (goal: at most 1.05)\n", "launch ratio: launcher / GDI+ floor",
              Median(launcher.ms) / Median(gdiplusStarter.ms));
  std::printf("  %-40s %8.2f\n", "the same, + manifest, GDI+ at run time",
              Median(launcher.ms) / Median(gdiplusSystemStarter.ms));
  std::printf("  %-40s %8.1f ms\n", "launcher - splash launcher, paired", pairedDifference(launcher, splashStarter));
  std::printf("  %-40s %8.1f ms\n", "launcher - GDI+ floor, paired", pairedDifference(launcher, gdiplusStarter));
  std::printf("  %-40s %8.1f ms\n", "the same, + manifest, GDI+ at run time",
              pairedDifference(launcher, gdiplusSystemStarter));
  std::printf("  %-40s %8.1f ms\n", "launcher - launcher without the log file",
              pairedDifference(launcher, unloggedLauncher));
  std::printf("  %-40s %8.1f ms\n", "second copy - launcher without the log file",
              pairedDifference(secondLauncher, unloggedLauncher));
  std::printf("  %-40s %8.1f ms\n", "launcher - its second copy", pairedDifference(launcher, secondLauncher));

  // Three steps of the launcher timed alone, in this process: the walk over
  // all processes that the cleanup makes, bringing GDI+ up and down, and,
  // with GDI+ up, the splash picture loaded from the launcher's resources as
  // the splash loads it (the launcher's file mapped as a resource module).
  const UniqueModule pictures(
      LoadLibraryExW(install.launcher().c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE));
  if (!pictures) return 1;
  std::vector<double> walk;
  std::vector<double> gdiplus;
  std::vector<double> picture;
  for (int i = 0; i < 10; ++i) {
    double start = Now();
    const DWORD stale = CountStaleEditorProcesses();
    walk.push_back(Now() - start);
    start = Now();
    {
      const GdiplusSession session;
      const GdiplusApi* gdip = ActiveGdiplus();
      if (gdip == nullptr || stale != 0) return 1;
      gdiplus.push_back(Now() - start);
      const double loading = Now();
      GpBitmapPtr bitmap;
      if (gdip->CreateBitmapFromResource(pictures.get(), MAKEINTRESOURCEW(101), bitmap.put()) != Gdiplus::Ok) return 1;
      picture.push_back(Now() - loading);
      start = Now();
    }
    gdiplus.back() += Now() - start;
  }
  std::printf("steps timed alone in this process: median of 10 (first run)\n");
  std::printf("  %-40s %8.1f ms   (%.1f)\n", "stale-process walk", Median(walk), walk[0]);
  std::printf("  %-40s %8.1f ms   (%.1f)\n", "GDI+ loaded, started, shut down", Median(gdiplus), gdiplus[0]);
  std::printf("  %-40s %8.1f ms   (%.1f)\n", "splash picture loaded (GDI+)", Median(picture), picture[0]);

  // The unit a start's own work is paid in under Wine: one request to the
  // wine server (scripts/bench-requests.sh counts them). A mutex this thread
  // does not own is refused by the server, which changes nothing; on
  // Windows the same refusal is one system call.
  {
    const UniqueHandle mutex(CreateMutexW(nullptr, FALSE, nullptr));
    if (!mutex) return 1;
    std::vector<double> trips;
    for (int round = 0; round < 21; ++round) {
      const double start = Now();
      for (int i = 0; i < 100; ++i) {
        if (ReleaseMutex(mutex.get())) return 1;
      }
      trips.push_back((Now() - start) / 100);
    }
    std::printf("  %-40s %8.3f ms   (median of 21 rounds of 100)\n", "one wine-server request (refused release)",
                Median(trips));
  }

  // The log file's own cost: its opening (with the start line) and each line
  // after it, into a folder of this run's own.
  {
    const wintest::ScratchDir appData(L"cost-appdata");
    const wintest::EnvScope local({{L"LOCALAPPDATA", appData.path()}});
    const WideString line = u"[Info] a line of the usual length, as the launcher writes them: 1234567890\r\n";
    double start = Now();
    StartLogFile(line);
    const double opening = Now() - start;
    std::vector<double> lines;
    for (int i = 0; i < 200; ++i) {
      start = Now();
      AppendToLogFile(line);
      lines.push_back(Now() - start);
    }
    std::printf("  %-40s %8.3f ms\n", "log file: first line (opens it)", opening);
    std::printf("  %-40s %8.3f ms   (median of 200)\n", "log file: each further line", Median(lines));
  }

  if (!TraceSteps(stepTraced, floorTraced, std::max(5, runs / 2))) {
    std::fprintf(stderr, "the benchmark build's trace failed\n");
    return 1;
  }

  DbwinListener listener;
  if (!listener.Open()) {
    std::fprintf(stderr, "no debug-output listener (another one runs?)\n");
    return 1;
  }
  std::vector<std::vector<double>> times(kMilestoneCount + 1);
  const int traced = std::max(5, runs / 3);
  for (int i = 0; i < traced; ++i) {
    if (!TraceOneRun(listener, install.launcher(), times)) {
      std::fprintf(stderr, "traced run failed\n");
      return 1;
    }
  }
  std::printf("where the launcher's time goes: median ms after its start, %d runs, debug output watched\n", traced);
  double previous = 0;
  for (size_t i = 0; i <= kMilestoneCount; ++i) {
    const double at = Median(times[i]);
    std::printf("  %-40s %8.1f ms   (+%.1f)\n", i < kMilestoneCount ? kMilestones[i].label : "process ended", at,
                at - previous);
    previous = at;
  }
  return 0;
}
