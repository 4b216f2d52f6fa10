// Test seam of the mixer: the settings audio_channel_only and audio_sfx_only are read on the first
// mix; this makes the next mix read them again, and stops both native voices.
#pragma once

void paula_mixer_reset(void);
