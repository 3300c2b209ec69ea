/* Compiled as strict C99: the public header must stand on its own there, and
 * the record layouts seen from C must match those seen from C++. */
#include "trl.h"
#include "trl/tr_protocol.h"

#include <stddef.h>

size_t trl_c_sizeof_time_range(void) { return sizeof(trl_time_range); }
size_t trl_c_sizeof_period(void) { return sizeof(trl_period); }
size_t trl_c_sizeof_top(void) { return sizeof(trl_top); }
size_t trl_c_sizeof_handler(void) { return sizeof(tr_client_handler); }
size_t trl_c_sizeof_client(void) { return sizeof(tr_client); }
size_t trl_c_offsetof_period_count(void) { return offsetof(trl_time_range, period_count); }
