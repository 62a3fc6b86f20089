// Figures of one whole update over the simulated drives, from START to the
// final close: real time per update, drive commands sent, bytes the product
// copied and the product's own share of the time, with the default simulated
// drive and with one that answers at once; beside them the cost of copying the
// 2 MiB image once with memcpy, the floor to compare with.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "app/dialog.h"
#include "drive/drive.h"
#include "platform/headless/harness_scope.h"
#include "platform/headless/headless.h"
#include "platform/shell.h"
#include "sim/sim.h"
#include "tests/support/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// The span being measured: START until the attempt has returned.
bool g_measuring = false;
uint64_t g_copiedBytes = 0;
Clock::time_point g_standInEntered;
Clock::duration g_standInTime{};

// Time spent inside the simulated drives and the headless shell is not the
// product's own.
void OnStandIn(bool entering) {
    if (!g_measuring)
        return;
    if (entering) {
        g_standInEntered = Clock::now();
    } else {
        g_standInTime += Clock::now() - g_standInEntered;
    }
}

}  // namespace

// The program links with --wrap=memcpy: every memcpy call lands here, and the
// bytes of those the product's own code makes are counted.
extern "C" void* __real_memcpy(void* dest, const void* src, size_t n);
extern "C" void* __wrap_memcpy(void* dest, const void* src, size_t n) {
    if (g_measuring && !harness::InStandIn())
        g_copiedBytes += n;
    return __real_memcpy(dest, src, n);
}

namespace {

// The default scenario (an ordinary DVD drive at D:, the target at E:).
sim::Scenario DefaultWorld(bool instant) {
    sim::Scenario scenario;
    sim::FindScenario("default", &scenario);
    for (sim::DriveSpec& drive : scenario.drives) drive.instant = instant;
    return scenario;
}

void UpdateFigures(benchmark::State& state, bool instant) {
    const sim::Scenario scenario = DefaultWorld(instant);
    harness::g_onOutermost = OnStandIn;
    uint64_t commands = 0, copied = 0, virtualMs = 0;
    double productSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        LoadWorld(scenario);
        InitDriveList();
        ShellListSelect(1);
        size_t commandsBefore = sim::Commands().size();
        uint64_t startMs = headless::Shell().nowMs;
        g_copiedBytes = 0;
        g_standInTime = Clock::duration{};
        g_measuring = true;
        state.ResumeTiming();

        Clock::time_point start = Clock::now();
        DialogCommand(IDC_START);
        Clock::duration whole = Clock::now() - start;

        state.PauseTiming();
        g_measuring = false;
        bool flashed = headless::Shell().closeRequests == 1 && sim::State('E').flashCount == 1;
        commands += sim::Commands().size() - commandsBefore;
        copied += g_copiedBytes;
        virtualMs += headless::Shell().nowMs - startMs;
        productSeconds += std::chrono::duration<double>(whole - g_standInTime).count();
        state.ResumeTiming();
        if (!flashed) {
            state.SkipWithError("the update did not succeed");
            break;
        }
    }
    harness::g_onOutermost = nullptr;
    using benchmark::Counter;
    state.counters["commands"] = Counter(double(commands), Counter::kAvgIterations);
    state.counters["copied_bytes"] = Counter(double(copied), Counter::kAvgIterations);
    state.counters["virtual_ms"] = Counter(double(virtualMs), Counter::kAvgIterations);
    state.counters["product_us"] = Counter(productSeconds * 1e6, Counter::kAvgIterations);
}

void CopyImageOnce(benchmark::State& state) {
    const std::vector<uint8_t>& image = TestImage();
    std::vector<uint8_t> copy(FW_IMAGE_SIZE);
    for (auto _ : state) {
        std::memcpy(copy.data(), image.data(), FW_IMAGE_SIZE);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * FW_IMAGE_SIZE);
}

BENCHMARK_CAPTURE(UpdateFigures, default_drive, false)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(UpdateFigures, instant_drive, true)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(CopyImageOnce)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Each update builds a fresh simulated world whose drives hold several 2 MiB
    // buffers. Left to itself the C library hands such blocks back to the system
    // and faults them in again, which would make the simulator's page faults the
    // largest part of every figure; keep freed memory instead.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
