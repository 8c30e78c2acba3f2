// Every lookup against its floor, the same system calls done by hand (for
// the default policy also against its mandated floor, the floor and the
// heap blocks, clearing and log lines the lookup must make), and
// against libxdg-basedir over the same ten directories; all in one process,
// the repetitions of all cases in random interleaved order so that drift of
// the machine hits every case alike. Prints the medians and their ratios.
//
// Run inside the fake device root (scripts/bench.sh does).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <android/log.h>
#include <basedir.h>
#include <basedir_fs.h>
#include <benchmark/benchmark.h>

#include "scenarios.h"

namespace {

xdgHandle gXdg;

// The same ten directories as the default policy, for libxdg-basedir:
// /data/cota, the highest priority, as its home directory and the other
// nine, highest first, as its system directories.
void PointXdgAtTheDefaultDirs() {
  std::string systemDirs;
  for (int k = 8; k >= 0; --k) {
    if (!systemDirs.empty()) systemDirs += ":";
    systemDirs += vcperf::kDefaultDirs[k];
  }
  setenv("XDG_CONFIG_HOME", vcperf::kDefaultDirs[9], 1);
  setenv("XDG_CONFIG_DIRS", systemDirs.c_str(), 1);
}

void RegisterScenario(const vcperf::Scenario& scenario) {
  const vcperf::Scenario* s = &scenario;
  benchmark::RegisterBenchmark((std::string(s->name) + "/library").c_str(), [s](benchmark::State& state) {
    s->setUp();
    for (auto _ : state) s->library();
  });
  benchmark::RegisterBenchmark((std::string(s->name) + "/floor").c_str(), [s](benchmark::State& state) {
    s->setUp();
    for (auto _ : state) s->floor();
  });
  if (s->mandated == nullptr) return;
  benchmark::RegisterBenchmark((std::string(s->name) + "/mandated").c_str(), [s](benchmark::State& state) {
    s->setUp();
    for (auto _ : state) s->mandated();
  });
}

void RegisterXdg() {
  const vcperf::Scenario* twoCopies = vcperf::FindScenario("get_one_cfg_file");
  // Finds every copy, highest priority first: the match for get_cfg_files,
  // and what a caller of get_one_cfg_file would take the first entry of.
  benchmark::RegisterBenchmark("xdgConfigFind", [twoCopies](benchmark::State& state) {
    twoCopies->setUp();
    for (auto _ : state) {
      char* found = xdgConfigFind(vcperf::kLookupSuffix, &gXdg);
      benchmark::DoNotOptimize(found);
      std::free(found);
    }
  });
  // Opens the copy that takes effect.
  benchmark::RegisterBenchmark("xdgConfigOpen", [twoCopies](benchmark::State& state) {
    twoCopies->setUp();
    for (auto _ : state) {
      FILE* file = xdgConfigOpen(vcperf::kLookupSuffix, "r", &gXdg);
      benchmark::DoNotOptimize(file);
      if (file != nullptr) std::fclose(file);
    }
  });
}

// Passes everything on to the console and keeps the medians for the table.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    PrintTable();
  }

 private:
  double Median(const std::string& name) const {
    auto found = medians_.find(name);
    return found == medians_.end() ? 0.0 : found->second;
  }

  void Row(const char* label, const std::string& library, const std::string& against, const char* goal) const {
    double mine = Median(library);
    double theirs = Median(against);
    if (mine == 0.0 || theirs == 0.0) return;
    std::printf("| %-42s | %8.0f | %-27s | %8.0f | %6.3f | %-7s |\n", label, mine, against.c_str(), theirs,
                mine / theirs, goal);
  }

  void PrintTable() const {
    std::printf("\nMedians of real time per call in ns; ratio = library / comparison.\n\n");
    std::printf("| %-42s | %8s | %-27s | %8s | %6s | %-7s |\n", "library call", "ns", "compared with", "ns",
                "ratio", "goal");
    std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(44, '-').c_str(), std::string(10, '-').c_str(),
                std::string(29, '-').c_str(), std::string(10, '-').c_str(), std::string(8, '-').c_str(),
                std::string(9, '-').c_str());
    Row("1 get_one_cfg_file, default policy", "get_one_cfg_file/library", "get_one_cfg_file/floor", "<=1.05");
    Row("1 get_one_cfg_file, default policy", "get_one_cfg_file/library", "get_one_cfg_file/mandated", "<=1.03");
    Row("1 get_one_cfg_file, default policy", "get_one_cfg_file/library", "xdgConfigFind", "< 1");
    Row("1 get_one_cfg_file, default policy", "get_one_cfg_file/library", "xdgConfigOpen", "");
    Row("2 get_cfg_files + FreeCfgFileList", "get_cfg_files/library", "get_cfg_files/floor", "<=1.05");
    Row("2 get_cfg_files + FreeCfgFileList", "get_cfg_files/library", "xdgConfigFind", "< 1");
    Row("3 get_cfg_dir_list + free_cfg_dir_list", "get_cfg_dir_list/library", "get_cfg_dir_list/floor", "<=1.05");
    Row("3 get_cfg_dir_list + free_cfg_dir_list", "get_cfg_dir_list/library", "get_cfg_dir_list/mandated", "");
    Row("4 get_one_cfg_file, 1 dir from env", "env_1_dir/library", "env_1_dir/floor", "");
    Row("4 get_one_cfg_file, 32 dirs from env", "env_32_dirs/library", "env_32_dirs/floor", "");
    Row("5 get_download_cfg_file, 3 candidates", "get_download_cfg_file/library", "get_download_cfg_file/floor", "");
    Row("  get_one_cfg_file, policy in COTA file", "cota_policy_file/library", "cota_policy_file/floor", "");
    Row("  get_one_cfg_file, policy in recovery file", "recovery_policy_file/library", "recovery_policy_file/floor",
        "");
    PrintPerDirectory();
  }

  // Case 4 as a line through 1 and 32 directories: t(n) = fixed + n * each.
  void PrintPerDirectory() const {
    struct Fit {
      double fixed, each;
    };
    auto fit = [this](const char* variant) -> Fit {
      double one = Median(std::string("env_1_dir/") + variant);
      double many = Median(std::string("env_32_dirs/") + variant);
      double each = (many - one) / 31.0;
      return {one - each, each};
    };
    Fit library = fit("library");
    Fit floor = fit("floor");
    if (library.each == 0.0 || floor.each == 0.0) return;
    std::printf("\nCase 4, get_one_cfg_file over a CUST_POLICY_DIRS policy, the file in none of the directories:\n\n");
    std::printf("| %-8s | %14s | %16s |\n", "", "fixed ns", "ns per directory");
    std::printf("|----------|----------------|------------------|\n");
    std::printf("| %-8s | %14.0f | %16.1f |\n", "library", library.fixed, library.each);
    std::printf("| %-8s | %14.0f | %16.1f |\n", "floor", floor.fixed, floor.each);
    std::printf("| %-8s | %14.3f | %16.3f |\n", "ratio", library.fixed / floor.fixed, library.each / floor.each);
  }

  std::map<std::string, double> medians_;
};

// Defaults that give a repeatable table; any flag given on the command line
// comes later and wins.
std::vector<char*> WithDefaults(int argc, char** argv) {
  static const char* kDefaults[] = {"--benchmark_repetitions=60", "--benchmark_enable_random_interleaving=true",
                                    "--benchmark_report_aggregates_only=true", "--benchmark_min_time=0.01"};
  std::vector<char*> args{argv[0]};
  for (const char* flag : kDefaults) args.push_back(const_cast<char*>(flag));
  for (int k = 1; k < argc; ++k) args.push_back(argv[k]);
  args.push_back(nullptr);
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  if (access("/run/veltocust-device-root", F_OK) != 0) {
    std::fprintf(stderr, "%s: run it inside the fake device root: scripts/bench.sh\n", argv[0]);
    return 2;
  }
  // Above every level the library logs at: each line is dropped by the log
  // library's own check.
  __android_log_set_minimum_priority(ANDROID_LOG_FATAL);
  PointXdgAtTheDefaultDirs();
  if (xdgInitHandle(&gXdg) == nullptr) {
    std::fprintf(stderr, "%s: xdgInitHandle failed\n", argv[0]);
    return 1;
  }
  size_t count = 0;
  const vcperf::Scenario* scenarios = vcperf::Scenarios(&count);
  for (size_t k = 0; k < count; ++k) RegisterScenario(scenarios[k]);
  RegisterXdg();

  std::vector<char*> args = WithDefaults(argc, argv);
  int argCount = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&argCount, args.data());
  if (benchmark::ReportUnrecognizedArguments(argCount, args.data())) return 1;
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  xdgWipeHandle(&gXdg);
  vcperf::ResetDevice();
  return 0;
}
