// The voice activity detector of libwebrtc_audio_processing. The library
// exports these functions but its package ships no header for them.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
struct WebRtcVadInst;
// Returns the new instance, or nullptr on failure.
WebRtcVadInst* WebRtcVad_Create();
void WebRtcVad_Free(WebRtcVadInst* instance);
// 0 on success, -1 on failure.
int WebRtcVad_Init(WebRtcVadInst* instance);
// Aggressiveness 0 to 3; 0 on success, -1 on failure.
int WebRtcVad_set_mode(WebRtcVadInst* instance, int mode);
// 1 voice, 0 silence, -1 error (rates 8000 to 48000 Hz, frames of 10, 20 or
// 30 ms).
int WebRtcVad_Process(WebRtcVadInst* instance, int fs, const int16_t* frame, size_t length);
}
