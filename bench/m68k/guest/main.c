/* Guest entry: runs the workload into the result block the host reads. */
#include "workload.h"

struct workload_results results;

void guest_main(void) { workload_run(&results); }
