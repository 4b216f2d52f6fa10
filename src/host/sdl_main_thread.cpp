/*
 * Checks SDL_IsMainThread; off that thread the refusal goes to the game log as a "render" warning.
 */
#include "host/sdl_main_thread.h"

#include "app/game_log.h"

#include <SDL3/SDL.h>

int sdl_main_thread_or_refuse(const char* what) {
    if (SDL_IsMainThread()) return 1;
    tolvercast_log_write(TOLVERCAST_LOG_WARNING, "render", "%s refused: SDL calls belong to the main thread", what);
    return 0;
}
