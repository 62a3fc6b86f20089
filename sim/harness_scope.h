// The stand-ins for the system around the product (the simulated drives and
// the headless shell) mark their entry points with a Scope, so that checks of
// the product's own work (heap use, bytes copied, time spent) can leave out
// what the stand-ins do while they answer. Header only: the simulator is also
// linked into the Windows demo, which has no headless shell.
#pragma once

namespace harness {

// Stand-in calls entered and not yet left on this thread; 0 while the
// product's own code runs.
inline thread_local int t_depth = 0;

// When set, called as a thread enters (true) and leaves (false) its outermost
// stand-in call; the benchmarks use it to time the product's share.
inline void (*g_onOutermost)(bool entering) = nullptr;

inline bool InStandIn() {
    return t_depth > 0;
}

class Scope {
   public:
    Scope() {
        if (t_depth++ == 0 && g_onOutermost)
            g_onOutermost(true);
    }
    ~Scope() {
        if (--t_depth == 0 && g_onOutermost)
            g_onOutermost(false);
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

}  // namespace harness
