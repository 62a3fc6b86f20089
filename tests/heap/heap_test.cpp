// The product's own code never allocates from the heap: building the drive list
// and whole update attempts, successful and failing, run with every allocation
// counted. The simulated drives and the headless shell may allocate while they
// answer; those allocations are counted apart.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/dialog.h"
#include "sim/harness_scope.h"
#include "tests/support/headless/headless.h"
#include "platform/shell.h"
#include "tests/heap/counting_allocator.h"
#include "tests/support/test_support.h"
#include "update/update.h"

namespace {

// Keeps allocations alive past the compiler's view, so none can be elided.
void* volatile g_sink;

// Stands for product code that allocates by mistake.
__attribute__((noinline)) void ProductLikeAllocation() {
    std::string name(64, 'x');
    g_sink = &name;
}

TEST(HeapCounter, CountsTheProductsAllocationsAndNotTheStandIns) {
    heapcount::Begin();
    int* n = new int(7);
    g_sink = n;
    delete n;
    heapcount::Counts counts = heapcount::End();
    EXPECT_EQ(counts.productNew, 1u);
    EXPECT_EQ(counts.productMalloc, 0u);

    heapcount::Begin();
    void* p = std::malloc(24);
    g_sink = p;
    std::free(p);
    char* copy = strdup("drive");  // allocates inside the C library
    g_sink = copy;
    std::free(copy);
    counts = heapcount::End();
    EXPECT_EQ(counts.productNew, 0u);
    EXPECT_EQ(counts.productMalloc, 2u);

    heapcount::Begin();
    ProductLikeAllocation();
    EXPECT_GE(heapcount::End().Product(), 1u);

    heapcount::Begin();
    {
        harness::Scope standIn;
        std::vector<int> trace(100);
        g_sink = trace.data();
        ProductLikeAllocation();
    }
    counts = heapcount::End();
    EXPECT_EQ(counts.Product(), 0u);
    EXPECT_GE(counts.standIn, 2u);
}

struct AttemptCase {
    const char* scenario;
    int entry;
    const char* lastBox;
};

const AttemptCase kAttempts[] = {
    {"default", 1, MessageText(kMessageUpdated)},
    {"no-tray-report", 0, MessageText(kMessageUpdated)},
    {"no-drives", 0, MessageText(kMessageNoTargetDrive)},
    {"not-target-selected", 0, MessageText(kMessageNotTargetDrive)},
    {"up-to-date-family", 0, MessageText(kMessageUpToDate)},
    {"open-denied", 0, MessageText(kMessageNoTargetDrive)},
    {"chunk17-fails", 0, MessageText(kMessageFailureChunk)},
    {"unreachable-after-commit", 0, MessageText(kMessageFailureFollow)},
};

TEST(ProductHeap, ListBuildingAndWholeAttemptsAllocateNothing) {
    for (const AttemptCase& c : kAttempts) {
        SCOPED_TRACE(c.scenario);
        LoadWorld(c.scenario);

        heapcount::Begin();
        InitDriveList();
        if (c.entry != 0)
            ShellListSelect(c.entry);
        DialogCommand(IDC_START);
        heapcount::Counts counts = heapcount::End();

        EXPECT_EQ(counts.productNew, 0u);
        EXPECT_EQ(counts.productMalloc, 0u);
        // The stand-ins kept their records inside the span, so the count was live.
        EXPECT_GT(counts.standIn, 0u);
        ASSERT_FALSE(headless::Shell().boxes.empty());
        EXPECT_EQ(headless::Shell().boxes.back().text, c.lastBox);
    }
}

}  // namespace
