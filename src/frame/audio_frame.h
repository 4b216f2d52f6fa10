// One 20 ms audio frame: the mix in three slices with the game's music handler before each, queued
// into the audio stream.
#pragma once

// Produces and queues one audio frame when one is due (calls the music handler in flow modes 1-3).
void pc_audio_frame(void);

// The setting mute_music, read at bring-up: the audio frame skips the music handler while set.
extern int g_mute_music;
