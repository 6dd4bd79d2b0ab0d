#include <cstdio>
#include <string>

#include "integration/video_service.h"
#include "runtime/log.h"

namespace cp {
namespace {

bool ValidHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-';
}

uint16_t OrDefault(uint16_t port, uint16_t fallback) {
  return port != 0 ? port : fallback;
}

}  // namespace

VideoTransport VideoTransportOf(uint8_t method) {
  if (method == 1) return VideoTransport::kUdp;
  if (method == 2) return VideoTransport::kHttpTunnel;
  return VideoTransport::kTcp;
}

std::optional<std::string> VideoStreamAddress(const std::string& serverAddress, uint16_t rtspPort,
                                              int ownClient, int cameraClient) {
  // The address goes into a URI as it stands: a host name or dotted
  // address only, so that nothing stored can change the path or the host.
  if (serverAddress.empty() || serverAddress.size() > kVideoServerAddressChars) return std::nullopt;
  for (char c : serverAddress) {
    if (!ValidHostCharacter(c)) return std::nullopt;
  }
  char text[160];
  std::snprintf(text, sizeof text, "rtsp://%s:%d/_client.%d_?_client.%d_", serverAddress.c_str(),
                int{OrDefault(rtspPort, kDefaultVideoRtspPort)}, ownClient, cameraClient);
  return std::string(text);
}

std::string VideoStreamTarget::PlayerUri() const {
  if (transport != VideoTransport::kHttpTunnel) return address;
  // rtsp://HOST:PORT/PATH -> rtsph://HOST:HTTPPORT/PATH
  const size_t hostStart = address.find("://");
  if (hostStart == std::string::npos) return address;
  const size_t pathStart = address.find('/', hostStart + 3);
  const size_t portStart = address.rfind(':', pathStart);
  if (pathStart == std::string::npos || portStart == std::string::npos ||
      portStart < hostStart + 3) {
    return address;
  }
  return "rtsph://" + address.substr(hostStart + 3, portStart - hostStart - 3) + ":" +
         std::to_string(httpPort) + address.substr(pathStart);
}

bool CVideoStreams::HasVideoSupport() {
  if (!support_) {
    std::string why;
    support_ = player_.Available(why);
    if (!*support_) {
      LogMessage("***NOTICE*** No video: %s; video-source labels get no selector key", why.c_str());
    } else {
      LogMessage("Video support present");
    }
  }
  return *support_;
}

void CVideoStreams::StartVideo(int cameraClient, const VideoSessionValues& values) {
  if (!HasVideoSupport()) return;
  if (cameraClient < 0 || cameraClient >= kVideoStreamEntries) {
    LogMessage("***ERROR*** Start Video Streaming: camera client index %d out of range",
               cameraClient);
    return;
  }
  const uint16_t rtspPort = OrDefault(values.rtspPort, kDefaultVideoRtspPort);
  const uint16_t httpPort = OrDefault(values.httpPort, kDefaultVideoHttpPort);
  const VideoTransport transport = VideoTransportOf(values.method);
  switch (transport) {
    case VideoTransport::kUdp:
      LogMessage("Start Video Streaming .... Streaming Method: RTSP with RTP Over UDP");
      break;
    case VideoTransport::kHttpTunnel:
      LogMessage("Start Video Streaming .... Streaming Method: RTSP and RTP Over HTTP on port %d",
                 int{httpPort});
      break;
    case VideoTransport::kTcp:
      LogMessage("Start Video Streaming .... Streaming Method: RTSP with RTP Over RTSP on port %d",
                 int{rtspPort});
      break;
  }
  // The first start fixes the method for this panel.
  if (!instance_) {
    instance_ = Instance{transport, httpPort};
  } else if (instance_->transport != transport || instance_->httpPort != httpPort) {
    LogMessage("Video streams keep the streaming method of the first stream until the panel ends");
  }
  const std::optional<std::string> address =
      VideoStreamAddress(values.serverAddress, rtspPort, values.ownClient, cameraClient);
  if (!address) {
    LogMessage("***ERROR*** Start Video Streaming: no usable server address");
    return;
  }
  VideoStreamTarget target;
  target.address = *address;
  target.transport = instance_->transport;
  target.httpPort = instance_->httpPort;
  LogMessage("Start Video Streaming .... %s", target.address.c_str());
  player_.Play(cameraClient, target);
  playing_.set(static_cast<size_t>(cameraClient));
}

void CVideoStreams::StopVideo(int cameraClient) {
  if (!IsPlaying(cameraClient)) return;
  player_.Stop(cameraClient);
  playing_.reset(static_cast<size_t>(cameraClient));
}

void CVideoStreams::StopAllVideo() {
  if (!support_ || !*support_) return;
  for (int k = 0; k < kVideoStreamEntries; ++k) StopVideo(k);
  instance_.reset();
}

bool CVideoStreams::IsPlaying(int cameraClient) const {
  return cameraClient >= 0 && cameraClient < kVideoStreamEntries &&
         playing_.test(static_cast<size_t>(cameraClient));
}

}  // namespace cp
