// The library's state record, in zero-initialised static storage. It lives in
// the lowest layer because the base layer reads it: the lock, the debug
// switches and the memory counters.
#include "trl/records.h"

trl_top g_trl_top;
