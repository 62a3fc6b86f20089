// Runs the command-line program's commands in the test process, over the
// simulated drives and the recording system of fake_system.h.
#pragma once
#include <string>
#include <vector>

#include "sim/sim.h"
#include "tests/cli/fake_system.h"

struct CliRun {
    int code;
    std::string out, err;
};

// A fresh world: the simulated drives of the scenario on the virtual clock, the
// product's globals and cached handles cleared, a fresh fake system that holds
// the generated test image (which this program may flash: the drives are simulated).
void LoadCliWorld(const sim::Scenario& scenario);
void LoadCliWorld(const std::string& scenarioName);

// One command line, as the user types it after the program's name.
CliRun RunCli(const std::vector<std::string>& arguments);

const std::vector<uint8_t>& CliTestImage();
// Its SHA-256, which LoadCliWorld records as the program's build would.
const std::vector<uint8_t>& CliTestImageDigest();
