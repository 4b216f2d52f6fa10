// SDL's window, renderer and display calls belong to the thread that started
// SDL's video (SDL_IsMainThread). The host's SDL entry points ask this first
// and refuse the call from any other thread.
#pragma once

// 1 on SDL's main thread; otherwise logs a warning naming the refused call and returns 0.
int sdl_main_thread_or_refuse(const char* what);
