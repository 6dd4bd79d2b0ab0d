// IVideoService: what the panel core calls for the video of video-source
// clients. A listen key of a camera label opens the camera's RTSP stream
// from the server's video gateway in a window of its own and closes it
// again. The core owns the interface; integration/ implements it over
// GStreamer (integration/video_service.h). Without a service, video-source
// labels get no key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cp {

// One entry per client index.
inline constexpr int kVideoStreamEntries = 2000;
inline constexpr uint16_t kDefaultVideoRtspPort = 8554;
inline constexpr uint16_t kDefaultVideoHttpPort = 8080;
// The stored server address is read with this capacity.
inline constexpr size_t kVideoServerAddressChars = 50;

// What a stream start reads of the session.
struct VideoSessionValues {
  std::string serverAddress;  // the stored "ServerIPAddress"
  uint16_t rtspPort = 0;      // the video gateway's RTSP port (0: 8554)
  uint16_t httpPort = 0;      // its RTSP-over-HTTP port (0: 8080)
  uint8_t method = 0;         // the own streaming method
  int ownClient = 0;          // the own client number
};

// What the panel core calls (on its own thread).
class IVideoService {
 public:
  virtual ~IVideoService() = default;
  // Whether video-source labels get a key at all.
  virtual bool HasVideoSupport() = 0;
  // A listen key of camera `cameraClient` (its client index) latched or
  // unlatched.
  virtual void StartVideo(int cameraClient, const VideoSessionValues& values) = 0;
  virtual void StopVideo(int cameraClient) = 0;
  // The main window ends: every stream closes and the streaming method is
  // free to change for the next panel.
  virtual void StopAllVideo() = 0;
};

}  // namespace cp
