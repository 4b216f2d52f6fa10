#include "native/modern_controls.h"

#include "app/pc_config.h"

int interact_extend_px(void) {
    const int extend = pc_cfg_int("interact_extend", 0);
    return extend < 0 ? 0 : extend;
}
