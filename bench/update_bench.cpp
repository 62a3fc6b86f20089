// Figures of one whole update over the simulated drives, from START to the
// final close: real time per update, drive commands sent, bytes the product
// copied and the product's own share of the time, with the default simulated
// drive and with one that answers at once; beside them, taken in the same run,
// the cost of copying the 2 MiB image once with memcpy, the floor to compare with;
// and the check of the image against its recorded SHA-256 before a flash.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "app/dialog.h"
#include "drive/drive.h"
#include "sim/harness_scope.h"
#include "tests/support/headless/headless.h"
#include "platform/shell.h"
#include "sim/sim.h"
#include "tests/support/test_support.h"
#include "update/update_internal.h"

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

// The floor: one memcpy of the image, measured warm (the same buffers, touched
// before) as the median of several copies. A single cold copy swings with page
// faults and the cache from run to run by more than the product's own work does.
constexpr int kFloorCopies = 9;
double WarmCopyMicroseconds(const uint8_t* image, uint8_t* copy) {
    double us[kFloorCopies];
    for (double& one : us) {
        Clock::time_point start = Clock::now();
        std::memcpy(copy, image, FW_IMAGE_SIZE);
        benchmark::DoNotOptimize(copy);
        benchmark::ClobberMemory();
        one = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    }
    std::nth_element(us, us + kFloorCopies / 2, us + kFloorCopies);
    return us[kFloorCopies / 2];
}

void UpdateFigures(benchmark::State& state, bool instant) {
    const sim::Scenario scenario = DefaultWorld(instant);
    const std::vector<uint8_t>& image = TestImage();
    std::vector<uint8_t> copy(image);  // the floor's buffers, touched once here
    harness::g_onOutermost = OnStandIn;
    uint64_t commands = 0, copied = 0, virtualMs = 0;
    double productSeconds = 0, floorUs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        LoadWorld(scenario);
        // Each update hashes its image as the program does, not from the last one.
        headless::Shell().reuseDigests = false;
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
        floorUs += WarmCopyMicroseconds(image.data(), copy.data());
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
    state.counters["floor_us"] = Counter(floorUs, Counter::kAvgIterations);
}

// The check before a flash: the embedded image hashed in place (OpenSSL's SHA-256, as
// the Linux program links it) and compared with the digest the build recorded.
void ImageCheck(benchmark::State& state) {
    LoadWorld(DefaultWorld(true));
    headless::Shell().reuseDigests = false;
    const std::vector<uint8_t>& image = TestImage();
    for (auto _ : state) {
        bool intact = FirmwareImageIsIntact(image.data(), (uint32_t)image.size());
        if (!intact) {
            state.SkipWithError("the image does not match its digest");
            break;
        }
    }
}

BENCHMARK(ImageCheck)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(UpdateFigures, default_drive, false)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(UpdateFigures, instant_drive, true)->UseRealTime()->Unit(benchmark::kMicrosecond);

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
