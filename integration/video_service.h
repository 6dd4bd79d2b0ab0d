// Video of video-source clients behind the core's IVideoService
// (core/video_service.h): the streams' rules (the stream address, the streaming method fixed when
// the first stream starts, the log lines) live in CVideoStreams, the playing itself in an
// IVideoPlayer (GStreamer: video_player.h).
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>

#include "core/video_service.h"

namespace cp {

// The own client option's streaming method: 1 RTP over UDP, 2 RTSP and RTP
// tunnelled over HTTP, any other value RTP interleaved on the RTSP
// connection.
enum class VideoTransport { kUdp, kHttpTunnel, kTcp };
VideoTransport VideoTransportOf(uint8_t method);

// One stream as the player opens it.
struct VideoStreamTarget {
  // "rtsp://ADDRESS:RTSPPORT/_client.OWN_?_client.CAMERA_"
  std::string address;
  VideoTransport transport = VideoTransport::kTcp;
  uint16_t httpPort = kDefaultVideoHttpPort;
  // The address handed to the RTSP client: the stream address itself, or
  // for the HTTP tunnel the same path on the tunnel's port ("rtsph://").
  std::string PlayerUri() const;
};

// The stream address of camera `cameraClient`; nullopt when the server
// address is empty or holds characters an address cannot have.
std::optional<std::string> VideoStreamAddress(const std::string& serverAddress, uint16_t rtspPort,
                                              int ownClient, int cameraClient);

// Plays streams, one window each. Calls come on the owner's thread and must
// not block it; failures are logged by the player.
class IVideoPlayer {
 public:
  virtual ~IVideoPlayer() = default;
  // Whether streams can be played at all; when not, `why` says what is
  // missing. May wait once for the library to load.
  virtual bool Available(std::string& why) = 0;
  // Opens stream `entry` (0 to kVideoStreamEntries - 1), replacing one that
  // entry already plays.
  virtual void Play(int entry, const VideoStreamTarget& target) = 0;
  virtual void Stop(int entry) = 0;
};

class CVideoStreams final : public IVideoService {
 public:
  explicit CVideoStreams(IVideoPlayer& player) : player_(player) {}
  // Asks the player once and logs why there is no video, once.
  bool HasVideoSupport() override;
  void StartVideo(int cameraClient, const VideoSessionValues& values) override;
  void StopVideo(int cameraClient) override;
  void StopAllVideo() override;

  bool IsPlaying(int cameraClient) const;

 private:
  // What the first stream start fixed: the method and tunnel port every
  // later stream of this panel uses.
  struct Instance {
    VideoTransport transport = VideoTransport::kTcp;
    uint16_t httpPort = kDefaultVideoHttpPort;
  };

  IVideoPlayer& player_;
  std::optional<bool> support_;
  std::optional<Instance> instance_;
  std::bitset<kVideoStreamEntries> playing_;
};

}  // namespace cp
