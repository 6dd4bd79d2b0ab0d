// CGstVideoPlayer: the streams of CVideoStreams played with GStreamer, one
// playbin pipeline (its source rtspsrc) and one video window per stream.
//
// All GStreamer work runs on the player's own thread, which loads the
// library (gst_init_check, then looks for the "rtspsrc" and "playbin"
// elements) and then serves a GLib main loop of its own: the owner's calls
// only queue work for it, so a server that is slow to answer or to tear a
// stream down never holds up the panel. Bus messages (errors, end of
// stream, the pipeline playing) are handled and logged there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "integration/video_service.h"

namespace cp {

class CGstVideoPlayer final : public IVideoPlayer {
 public:
  // `videoSink`: the element factory of each stream's video sink
  // ("autovideosink" opens a window; tests give "fakesink").
  explicit CGstVideoPlayer(std::string videoSink = "autovideosink");
  // Closes every stream and ends the thread.
  ~CGstVideoPlayer() override;
  CGstVideoPlayer(const CGstVideoPlayer&) = delete;
  CGstVideoPlayer& operator=(const CGstVideoPlayer&) = delete;

  // Waits for the thread to have loaded the library (once).
  bool Available(std::string& why) override;
  void Play(int entry, const VideoStreamTarget& target) override;
  void Stop(int entry) override;

  // What a stream does, for tests: whether its pipeline reached the
  // playing state and how many frames reached its video sink.
  struct StreamState {
    bool open = false;
    bool playing = false;
    bool failed = false;
    uint64_t frames = 0;
  };
  StreamState State(int entry) const;
  // Waits until the player's thread has done everything queued before the
  // call.
  void Flush();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cp
