// The command-line program's own code allocates no heap memory: whole commands,
// with the log, the question on a terminal and the progress line, run with every
// allocation counted. The simulated drives and the recording system may allocate
// while they answer; those allocations are counted apart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/program.h"
#include "tests/cli/cli_support.h"
#include "tests/heap/counting_allocator.h"

namespace {

struct HeapCase {
    const char* scenario;
    std::vector<std::string> words;
    int code;
};

TEST(CliHeap, WholeCommandsAllocateNothing) {
    std::string log = ::testing::TempDir() + "cli-heap.log";
    const HeapCase cases[] = {
        {"default", {"list"}, 0},
        {"default", {"check"}, 3},
        {"default", {"update", "--yes", "--log", log}, 0},
        {"default", {"update", "E:"}, 0},  // asked on a terminal
        {"chunk17-fails", {"update", "--yes", "--log", log}, 14},
        {"unreachable-after-commit", {"update", "--yes"}, 16},
        {"open-denied", {"check", "D:"}, 77},
        {"other-family", {"update"}, 4},  // read, not asked
        {"default", {"update", "--nonsense"}, 1},
    };
    for (const HeapCase& c : cases) {
        SCOPED_TRACE(std::string(c.scenario) + " " + c.words[0]);
        LoadCliWorld(c.scenario);
        fake::Sys().inputTerminal = fake::Sys().stdoutTerminal = true;
        fake::Sys().typed = {"yes"};
        std::vector<std::string> words{"kr52t7q-fw"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(&word[0]);
        argv.push_back(nullptr);

        heapcount::Begin();
        int code = CliMain((int)words.size(), argv.data());
        heapcount::Counts counts = heapcount::End();

        EXPECT_EQ(code, c.code) << fake::Sys().err;
        EXPECT_EQ(counts.Product(), 0u);
        if (c.code != 1) {
            EXPECT_GT(counts.standIn, 0u);  // the drives answered inside the span
        }
    }
}

}  // namespace
