// The product reads no command line, environment or settings: it starts as is.
#include "app/start_hook.h"

bool AppPrepare(int* exitCode) {
    *exitCode = 0;
    return true;
}
