// Counts the heap allocations made while a span is measured, and tells those of
// the product's own code from those of the stand-ins (the simulated drives and
// the headless shell), which may allocate while they answer. Linking this file
// replaces the global allocation functions of the whole test binary.
#pragma once
#include <cstdint>

namespace heapcount {

struct Counts {
    uint64_t productNew = 0;     // operator new calls made by the product's own code
    uint64_t productMalloc = 0;  // malloc-family calls made by the product's own code
    uint64_t standIn = 0;        // allocation calls made inside the stand-ins

    uint64_t Product() const { return productNew + productMalloc; }
};

// Starts a measured span with all counts at zero.
void Begin();
// Ends the span and returns what was counted in it.
Counts End();

}  // namespace heapcount
