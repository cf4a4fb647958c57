// Cost of one log line with five fields, time stamps on, written to a discarding output: with
// four of the fields added on the line itself, and from a logger that holds all five.
#include <benchmark/benchmark.h>

#include <string_view>

#include "libs/clients/logging/logger.h"

namespace {

void BM_LineWithFiveFields(benchmark::State& state) {
  tyvo::logging::LogCore core;
  core.SetFormatter(tyvo::logging::Formatter(true));
  std::size_t bytes = 0;
  core.SetOutput([&bytes](std::string_view line) { bytes += line.size(); });
  tyvo::logging::Logger log = tyvo::logging::Logger(&core).WithField("context", "COLLECTOR");
  for (auto _ : state) {
    log.WithField("topic", 4)
        .WithField("status", "ok")
        .WithField("endpoint", "C4:7F:51:00:12:34")
        .WithField("sensor", 2)
        .Info("sample %d downloaded in %v", 17, std::chrono::milliseconds(1250));
  }
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_LineWithFiveFields);

void BM_LineFromLoggerWithFiveFields(benchmark::State& state) {
  tyvo::logging::LogCore core;
  core.SetFormatter(tyvo::logging::Formatter(true));
  std::size_t bytes = 0;
  core.SetOutput([&bytes](std::string_view line) { bytes += line.size(); });
  const tyvo::logging::Logger log = tyvo::logging::Logger(&core)
                                        .WithField("context", "COLLECTOR")
                                        .WithField("topic", 4)
                                        .WithField("status", "ok")
                                        .WithField("endpoint", "C4:7F:51:00:12:34")
                                        .WithField("sensor", 2);
  for (auto _ : state) log.Info("sample %d downloaded in %v", 17, std::chrono::milliseconds(1250));
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_LineFromLoggerWithFiveFields);

}  // namespace

BENCHMARK_MAIN();
