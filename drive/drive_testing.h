// Not part of the product's interface: a way in for the host tests and the fuzz
// target, which start the program many times in one process. Only they include
// this header (tests/layers checks it).
#pragma once

// Closes and forgets both cached device handles, as the system does when the
// program ends, so that the next "program" starts from a clean state.
void ReleaseDriveHandles();
