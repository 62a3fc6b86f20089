// The command-line program's name: in its usage, its messages in the system's own
// words ("kr52t7q-fw: /dev/sr0: cannot open: ...") and as its name in the system log.
#pragma once

constexpr char kProgramName[] = "kr52t7q-fw";
