// Fixtures shared by the host tests: a fresh simulated world on the virtual clock.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim.h"

// Resets the headless shell, the simulator, the product's globals and cached handles,
// ties the simulator to the virtual clock and loads the scenario.
void LoadWorld(const sim::Scenario& scenario);
void LoadWorld(const std::string& scenarioName);

// The generated test firmware image (2,097,152 bytes).
const std::vector<uint8_t>& TestImage();
