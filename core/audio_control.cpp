/*
 * Turns the operator's audio requests into jobs for the audio worker and keeps the state that the
 * window reads. A setter records the wish on the owner's thread, then posts a job that works on
 * CSessionAudio, fills an AudioResult and sends it through post_; the path and dim jobs send none.
 * TakeResult later replaces the published state with that result. The jobs hold `this`, so the
 * control must outlive them, and they take copies of values such as the volume that the owner may
 * change meanwhile.
 */
#include "core/audio_control.h"

#include <algorithm>
#include <utility>

#include "audio/audio_graph.h"
#include "audio/sound_system.h"
#include "config/settings_store.h"
#include "core/audio_worker.h"
#include "runtime/log.h"
#include "session/audio/audio_device_watcher.h"
#include "session/audio/session_audio.h"

namespace cp {
namespace {

// The audio's state after an operation (on the audio worker).
void FillAudioState(CSessionAudio& a, ev::AudioResult& r) {
  // Call this last in a job, so that the result shows what the operation left behind. Without a
  // graph the four fields read from it keep their defaults.
  r.graph = a.HasGraph();
  r.running = a.IsAudioStarted();
  r.outputLevel = a.OutputLevel();
  r.capture = a.IsCaptureStreaming();
  r.audioPath = a.AudioPath();
  r.inputDevicesPresent = a.InputDevicesPresent();
  if (const CAudioGraph* g = a.Graph()) {
    r.captureCreated = g->IsCaptureCreated();
    r.speakerAvailable = g->IsSpeakerAvailable();
    r.headsetOutputFound = g->IsHeadsetOutputFound();
    r.speakerConnected = g->IsSpeakerConnected();
  }
}

}  // namespace

CAudioControl::CAudioControl(CAudioWorker& worker, CSettingsStore& store, ISoundSystem& sound,
                             CAudioDeviceWatcher& watcher, PostResult post)
    : worker_(worker), store_(store), sound_(sound), watcher_(watcher), post_(std::move(post)) {}

void CAudioControl::Start() {
  Forget();
  microphone_ = false;
  volume_ = std::clamp(store_.GetAudioOutputVolume(), kOutputVolumeMin, kOutputVolumeMax);
  const int level = volume_;
  // `level` is a copy because volume_ belongs to the owner's thread and may have changed by the
  // time the job runs.
  worker_.Post([this, level](CSessionAudio& a) {
    ev::AudioResult r;
    r.op = ev::AudioResult::kStart;
    r.ok = a.StartAudioCaptureAndPlayback(false, true, true, false) >= 0;
    if (!r.ok) {
      LogMessage("Failed to Start Audio Capture and Playback");
      r.text = "failed to start";
    }
    // Tested apart from r.ok, so a graph that exists after a failed start still gets the stored
    // volume.
    if (a.HasGraph()) a.SetAudioOutputVolume(level);
    FillAudioState(a, r);
    post_(r);
  });
}

void CAudioControl::Restart(bool startWhenMissing) {
  const bool microphone = microphone_;
  worker_.Post([this, startWhenMissing, microphone](CSessionAudio& a) {
    ev::AudioResult r;
    r.op = ev::AudioResult::kRestart;
    // This comes before the graph is touched, as a restart needs the server connection. If
    // connecting fails, the job still goes on and reports what it finds.
    if (watcher_.TakeServerLost()) {
      // The sound server went away: connect again before the restart.
      if (sound_.Connect() == 0) {
        sound_.SetDeviceListener(listener_ != nullptr ? listener_ : &watcher_);
      }
    }
    if (!a.HasGraph()) {
      if (startWhenMissing && a.StartAudioCaptureAndPlayback(microphone, true, true, false) < 0) {
        r.text = "no audio";
      }
    } else {
      a.RestartAudio();
    }
    // Success is judged by whether a graph exists afterwards, whichever branch ran.
    r.ok = a.HasGraph();
    if (!r.ok && r.text.empty()) r.text = "no audio";
    FillAudioState(a, r);
    post_(r);
  });
}

void CAudioControl::SetMicrophone(bool on) {
  microphone_ = on;
  // Shown at once, before the worker has acted; TakeResult keeps capture equal to microphone_
  // afterwards.
  state_.capture = on;
  worker_.Post([this, on](CSessionAudio& a) {
    if (on) {
      if (!a.IsCaptureStreaming()) a.EnableCaptureStreaming();
    } else {
      a.DisableCaptureStreaming();
    }
    ev::AudioResult r;
    r.op = ev::AudioResult::kCapture;
    r.ok = a.HasGraph();
    if (!r.ok) r.text = "no audio";
    FillAudioState(a, r);
    post_(r);
  });
}

void CAudioControl::SetSpeaker(bool on) {
  // Unlike the microphone, this is provisional: the next full result overwrites it with the real
  // connection, so a failed connect does not stay shown as connected.
  state_.speakerConnected = on;
  worker_.Post([this, on](CSessionAudio& a) {
    ev::AudioResult r;
    r.op = ev::AudioResult::kSpeaker;
    r.ok = (on ? a.ConnectSpeaker() : a.DisconnectSpeaker()) >= 0;
    if (!r.ok) r.text = "unavailable";
    r.speaker = on;
    FillAudioState(a, r);
    post_(r);
  });
}

void CAudioControl::SetOutputVolume(int level) {
  // A level of 300 becomes 0 and -6000 becomes -5000; the clamped value is what gets stored and
  // applied.
  volume_ = std::clamp(level, kOutputVolumeMin, kOutputVolumeMax);
  store_.SetAudioOutputVolume(volume_);
  const int clamped = volume_;
  worker_.Post([this, clamped](CSessionAudio& a) {
    a.SetAudioOutputVolume(clamped);
    ev::AudioResult r;
    r.op = ev::AudioResult::kVolume;
    r.ok = true;
    FillAudioState(a, r);
    post_(r);
  });
}

void CAudioControl::SetAudioPath(int path) {
  state_.audioPath = path;
  worker_.Post([path](CSessionAudio& a) { a.SetAudioPath(path); });
}

void CAudioControl::SetSpeakerDim(bool dim) {
  worker_.Post([dim](CSessionAudio& a) {
    if (CAudioGraph* g = a.Graph()) g->SetSpeakerDimEnabled(dim);
  });
}

void CAudioControl::TalkOn(uint16_t label) {
  // A set, so a repeated request for one label counts once and needs a single TalkOff.
  talking_.insert(label);
  if (!microphone_) SetMicrophone(true);
}

void CAudioControl::TalkOff(uint16_t label) {
  // With 5 and 7 talking, releasing 5 keeps the microphone on and releasing 7 switches it off. The
  // erase check stops a label that was not talking from switching off a microphone turned on by
  // other means.
  if (talking_.erase(label) != 0 && talking_.empty() && microphone_) SetMicrophone(false);
}

void CAudioControl::TakeResult(const ev::AudioResult& result) {
  running_ = result.running;
  // A connect result updates running_ alone; its other fields must not replace the published
  // state.
  if (result.op == ev::AudioResult::kConnect) return;
  state_ = result;
  // What the operator asked for stands; the result tells what the audio
  // could do with it.
  state_.capture = microphone_;
}

void CAudioControl::Forget() {
  // microphone_ and volume_ are left alone here; Start sets both itself after this call.
  talking_.clear();
  state_ = ev::AudioResult{};
  running_ = false;
}

}  // namespace cp
