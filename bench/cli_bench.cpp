// The kovhasp tool as a user runs it: `kovhasp features --json` as a
// process, its output into a pipe that this process drains (as `| jq` would),
// against the licence manager emulator on a
// thread of this process; against the scan followed by one bare walk of the
// records, as a process of its own (scan_walk) and within this process.
// Runs inside the private network namespace of tests/isolate (scripts/bench
// sees to that).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "page.h"
#include "service.h"
#include "timed.h"

extern char **environ;

namespace {

using bench::Page;
using bench::Service;

std::string tool;    // kovhasp, beside this program
std::string walker;  // scan_walk, beside this program
std::string output;  // what the program last wrote

// What the tool wrote: one object per feature; their count and the sum of
// their feature numbers against the page.
bool jsonIsRight(const Page &page) {
  const std::string &text = output;
  bench::Digest d;
  const char kFeature[] = "\"feature\":";
  for (std::size_t at = text.find(kFeature); at != std::string::npos; at = text.find(kFeature, at)) {
    at += sizeof kFeature - 1;
    d.fidSum += std::strtoull(text.c_str() + at, nullptr, 10);
    ++d.objects;
  }
  return d.objects == page.digest.objects && d.fidSum == page.digest.fidSum && text.size() >= 4 &&
         text.compare(text.size() - 4, 4, "}\n]\n") == 0;
}

// What scan_walk printed: the same digest.
bool walkIsRight(const Page &page) {
  std::istringstream in(output);
  bench::Digest d;
  in >> d.objects >> d.fidSum >> d.textBytes;
  return in && d == page.digest;
}

// Runs argv[0], gathering its standard output into `output`; whether it
// exited 0.
bool run(const std::vector<std::string> &args) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return false;
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, pipeEnds[1], 1);
  posix_spawn_file_actions_addclose(&files, pipeEnds[0]);
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  close(pipeEnds[1]);
  output.clear();
  char buf[1 << 16];
  for (ssize_t n; (n = read(pipeEnds[0], buf, sizeof buf)) != 0;) {
    if (n > 0)
      output.append(buf, static_cast<std::size_t>(n));
    else if (errno != EINTR)
      break;
  }
  close(pipeEnds[0]);
  int status = 0;
  return error == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Times the process `args` and checks what it wrote, outside the timing.
template <class Check>
void process(benchmark::State &state, const std::vector<std::string> &args, Check right) {
  const Page &page = bench::cachedPage(static_cast<int>(state.range(0)));
  Service service(page);
  for (auto _ : state) {
    if (!run(args)) {
      state.SkipWithError("the program failed");
      break;
    }
    state.PauseTiming();
    const bool ok = right(page);
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("wrong result");
      break;
    }
  }
  state.counters["bytes"] = static_cast<double>(page.bytes());
}

void BM_CliFeaturesJson(benchmark::State &state) { process(state, {tool, "features", "--json"}, jsonIsRight); }

void BM_ScanWalkProcess(benchmark::State &state) { process(state, {walker}, walkIsRight); }

// The least any program can do with the same answer: scan, walk the
// records once, free.
void BM_ScanAndWalk(benchmark::State &state) {
  const Page &page = bench::cachedPage(static_cast<int>(state.range(0)));
  Service service(page);
  bench::timed(state, page.bytes(), [&] {
    FeatList *list = KovHASPscandev(0);
    const bool right = bench::digestOf(list) == page.digest;
    KovHASPfreeFeatList(list);
    return right;
  });
}

// 36,000 features over about 1,200 keys, and twice that.
BENCHMARK(BM_CliFeaturesJson)
    ->Arg(36000)
    ->Arg(72000)
    ->ArgName("features")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ScanWalkProcess)
    ->Arg(36000)
    ->Arg(72000)
    ->ArgName("features")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ScanAndWalk)->Arg(36000)->Arg(72000)->ArgName("features")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  requireIsolatedNetwork();
  const std::string self = argv[0];
  tool = self.substr(0, self.rfind('/') + 1) + "kovhasp";
  walker = self.substr(0, self.rfind('/') + 1) + "scan_walk";
  output.reserve(32 << 20);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
