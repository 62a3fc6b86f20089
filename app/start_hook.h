// Work a build does at start, before the dialog opens. The product has none;
// the demo build picks its simulated drives here.
#pragma once

// False when the program is to end at once with *exitCode.
bool AppPrepare(int* exitCode);
