/*
 * Builds a simulated world for a command-line test and runs commands in it. LoadCliWorld resets
 * the program's globals and the fake system, loads the drives and hands over the test image with
 * its digest; RunCli then calls CliMain and collects the exit code and both output streams. The
 * state is global, so a test loads a world first, adjusts the fake system next and runs its
 * commands last. Several runs in one world see the drives as the earlier runs left them.
 */
#include "tests/cli/cli_support.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "cli/program.h"
#include "drive/drive.h"
#include "drive/drive_testing.h"
#include "update/update_internal.h"

const std::vector<uint8_t>& CliTestImage() {
    static const std::vector<uint8_t> image = [] {
        std::ifstream in(UPDATER_TEST_IMAGE, std::ios::binary | std::ios::ate);
        // Opening with ate puts the position at the end, so tellg is the file size; a failed open
        // gives an empty vector and ends in the throw below.
        std::vector<uint8_t> bytes(in ? (size_t)in.tellg() : 0);
        in.seekg(0);
        in.read(reinterpret_cast<char*>(bytes.data()), (std::streamsize)bytes.size());
        if (!in || bytes.size() != FW_IMAGE_SIZE)
            throw std::runtime_error("test image missing");
        return bytes;
    }();
    return image;
}

const std::vector<uint8_t>& CliTestImageDigest() {
    // The program's own hash (checked against a published vector in cli_test.cpp).
    static const std::vector<uint8_t> digest = [] {
        std::vector<uint8_t> bytes(kImageDigestSize);
        if (!ShellImageDigest(CliTestImage().data(), FW_IMAGE_SIZE, bytes.data()))
            throw std::runtime_error("test image cannot be hashed");
        return bytes;
    }();
    return digest;
}

void LoadCliWorld(const sim::Scenario& scenario) {
    ReleaseDriveHandles();
    // A program that ended in the middle of an attempt (a close request's end) left
    // it running; a new program has none.
    FinishAttempt();
    fake::Reset();
    memset(DriveTable, 0, sizeof(DriveTable));
    SelectedDrive = 0;
    memset(&LastSense, 0, sizeof(LastSense));
    TargetCount = 0;
    sim::Load(scenario);
    // Both lambdas use the fake clock, so a wait of 100 ms moves nowMs from 500 to 600 without
    // real time passing.
    sim::SetClock([] { return fake::Sys().nowMs; }, [](uint32_t ms) { fake::Sys().nowMs += ms; });
    // The fake system gets a bare pointer; it stays valid because the image is a function-local
    // static.
    fake::Sys().firmware = CliTestImage().data();
    fake::Sys().firmwareSize = (uint32_t)CliTestImage().size();
    fake::Sys().firmwareDigest = CliTestImageDigest();
}

void LoadCliWorld(const std::string& scenarioName) {
    sim::Scenario scenario;
    if (!sim::FindScenario(scenarioName, &scenario))
        throw std::runtime_error("unknown scenario " + scenarioName);
    LoadCliWorld(scenario);
}

CliRun RunCli(const std::vector<std::string>& arguments) {
    std::vector<std::string> words{"kr52t7q-fw"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings, so words must not grow or change from here on.
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    // Only the captured text is cleared, so a second run in the same world returns its own output
    // alone.
    fake::Sys().out.clear();
    fake::Sys().err.clear();
    int code;
    try {
        code = CliMain((int)words.size(), argv.data());
    } catch (const fake::Ended& ended) {
        // A program ended from inside a call arrives here as an exception, which carries the exit
        // code CliMain never returned.
        code = ended.code;
    }
    return CliRun{code, fake::Sys().out, fake::Sys().err};
}
