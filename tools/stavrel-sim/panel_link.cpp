#include "tools/stavrel-sim/panel_link.h"

#include <algorithm>
#include <cstring>

#include "session/protocol/frame.h"
#include "tools/stavrel-sim/state_text.h"

namespace cp::sim {

PanelLink::PanelLink(const IClock& clock, uint16_t timeoutMs)
    : timeoutMs_(timeoutMs), timeout_(clock), keepAlive_(clock) {
  timeout_.Set(timeoutMs_);
  keepAlive_.Set(kKeepAliveIntervalMs);
  pending_.reserve(kConnectionBufferBytes);
}

std::string PanelLink::Describe() const {
  return "timeout " + std::to_string(timeoutMs_) + " silent-since " +
         std::to_string(timeout_.StartTime()) + "/" + std::to_string(timeout_.Duration()) +
         " keep-alive-since " + std::to_string(keepAlive_.StartTime()) + "/" +
         std::to_string(keepAlive_.Duration()) + " keep-alives " + std::to_string(keepAlivesSent_) +
         " pending " + BytesText(pending_) + " outbound " + BytesText(outbound_);
}

void PanelLink::Receive(std::span<const uint8_t> bytes, Listener& listener) {
  // The receive buffer holds at most one maximal frame; feed it in pieces.
  while (!bytes.empty()) {
    const size_t room = kConnectionBufferBytes - pending_.size();
    const size_t take = std::min(room, bytes.size());
    pending_.insert(pending_.end(), bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(take));
    bytes = bytes.subspan(take);

    size_t offset = 0;
    while (pending_.size() - offset >= kFrameHeaderBytes) {
      const std::span<const uint8_t> rest(pending_.data() + offset, pending_.size() - offset);
      const FrameView frame = ExamineFrame(rest);
      if (frame.status == FrameStatus::kBadStartMarker) {
        listener.OnFramingError("start marker invalid, discarding " + std::to_string(rest.size()) +
                                " bytes");
        offset = pending_.size();
        break;
      }
      if (frame.status == FrameStatus::kBadLength) {
        listener.OnFramingError("message size invalid (message " +
                                std::to_string(frame.identifier) + ", size " +
                                std::to_string(frame.length) + "), discarding " +
                                std::to_string(rest.size()) + " bytes");
        offset = pending_.size();
        break;
      }
      // A valid header counts as activity even before the frame is complete.
      timeout_.Restart();
      if (frame.status == FrameStatus::kNeedBody) break;
      if (frame.status == FrameStatus::kBadStopMarker) {
        listener.OnFramingError("stop marker invalid (message " + std::to_string(frame.identifier) +
                                "), discarding " + std::to_string(rest.size()) + " bytes");
        offset = pending_.size();
        break;
      }
      // The payload points into the receive buffer, which the listener
      // never touches (it may queue outbound frames).
      if (frame.identifier == kKeepAliveIdentifier) {
        listener.OnKeepAlive(frame.parameter);
      } else {
        listener.OnFrame(frame.identifier, frame.parameter, frame.payload);
      }
      offset += frame.length;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(offset));
  }
}

bool PanelLink::Send(uint16_t identifier, uint16_t parameter, std::span<const uint8_t> payload) {
  if (payload.size() > kMaxFramePayloadBytes) return false;
  const size_t length = payload.size() + kFrameOverheadBytes;
  if (outbound_.size() + length > kMaxOutboundBytes) return false;
  const size_t start = outbound_.size();
  outbound_.resize(start + length);
  BuildFrame(std::span<uint8_t>(outbound_.data() + start, length), identifier, parameter, payload);
  return true;
}

bool PanelLink::Poll() {
  if (outbound_.empty() && keepAlive_.Expired()) {
    uint8_t frame[kFrameOverheadBytes];
    BuildKeepAliveFrame(frame, timeoutMs_);
    outbound_.insert(outbound_.end(), frame, frame + sizeof(frame));
    ++keepAlivesSent_;
    keepAlive_.Restart();
  }
  return !timeout_.Expired();
}

void PanelLink::Written(size_t count) {
  count = std::min(count, outbound_.size());
  if (count == 0) return;
  outbound_.erase(outbound_.begin(), outbound_.begin() + static_cast<ptrdiff_t>(count));
  keepAlive_.Restart();
}

}  // namespace cp::sim
