/* A C program reading runtime variables through the knob module's plain
 * functions. The C++ side (knob_sample_glue.cpp) registers the variables and
 * supplies the two configuration functions the module expects. */
#include <stdio.h>

#include "kestov/knob.h"

void sample_register(const char* file);
void sample_unregister(void);

int main(int argc, char** argv) {
    sample_register(argc > 1 ? argv[1] : "");
    printf("fast=%d level=%ld title=%s\n", kestov_knob_flag("fast", 0), kestov_knob_number("level", -1),
           kestov_knob_text("title"));
    sample_unregister();
    return 0;
}
