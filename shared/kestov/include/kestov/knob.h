/* Plain-function readers of registered runtime variables. Asking for a name
 * that is not registered is a programming error and aborts the process. */
#ifndef KESTOV_KNOB_H
#define KESTOV_KNOB_H

#ifdef __cplusplus
extern "C" {
#endif

int kestov_knob_flag(const char* name, int fallback);
const char* kestov_knob_text(const char* name);
long kestov_knob_number(const char* name, long fallback);

#ifdef __cplusplus
}
#endif

#endif
