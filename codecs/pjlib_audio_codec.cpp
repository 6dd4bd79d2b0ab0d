#include "codecs/pjlib_audio_codec.h"

#include <algorithm>
#include <cstring>

#include "runtime/log.h"

namespace cp {

namespace {

// Decode target when a decode converter exists: two codec frames at the
// highest codec rate (at least 3000 bytes).
constexpr size_t kDecodeBufferSamples = std::max<size_t>(1500, 2 * kMaxCodecFrameSamples);
constexpr unsigned kMaxParsedFrames = 4;

// Guards creation and release of framework uses.
std::mutex& FrameworkLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

CPjlibAudioCodec::CPjlibAudioCodec(const char* codecName, uint16_t frameMs)
    : CSpeexAudioCodec(frameMs),
      name_(codecName ? std::string(codecName).substr(0, kMaxNameLength) : std::string()),
      decodeBuffer_(std::make_unique<int16_t[]>(kDecodeBufferSamples)) {
  std::lock_guard<std::mutex> lock(FrameworkLock());
  if (PjCreateCodecFramework() != 0) {
    LogMessage("ERROR: CPjlibAudioCodec: PjCreateCodecFramework failed");
  }
}

CPjlibAudioCodec::~CPjlibAudioCodec() {
  if (PjCodec* codec = instance_.exchange(nullptr)) PjDestroyCodecInstance(codec, param_);
  param_ = nullptr;
  std::lock_guard<std::mutex> lock(FrameworkLock());
  PjDestroyCodecFramework();
}

void CPjlibAudioCodec::LogFailure(const char* operation, PjStatus status) {
  char text[80];
  PjStrError(status, text, sizeof(text));
  if (PjLogGetLevel() > 2) PjLog3(name_.c_str(), "%s error: %s", operation, text);
  LogMessage("%s error: %s", operation, text);
}

void CPjlibAudioCodec::LogFailurePerFrame(const char* operation, PjStatus status) {
  if (decodeLimiter_.Allow()) LogFailure(operation, status);
}

bool CPjlibAudioCodec::EnsureInstance() {
  if (instance_.load()) return true;
  PjCodec* codec = nullptr;
  PjCodecParam* param = nullptr;
  const PjStatus status =
      PjCreateCodecInstance(codec, name_.c_str(), static_cast<unsigned>(CodecRate()), param);
  if (status != kPjSuccess) {
    LogFailure("PjCreateCodecInstance()", status);
    return false;
  }
  param_ = param;
  instance_.store(codec);
  return true;
}

void CPjlibAudioCodec::InitializeEncoder() {
  PrepareTransmitProcessing();
  std::lock_guard<std::mutex> lock(instanceLock_);
  PjRegisterThread(initThreadDesc_, initThread_);
  if (!EnsureInstance()) return;
  // The panel's own voice detection decides; the codec must not drop frames.
  param_->setting.vad = false;
  const PjStatus status = instance_.load()->Modify(*param_);
  if (status != kPjSuccess) LogFailure("m_pPjMediaCodec->op->modify()", status);
}

void CPjlibAudioCodec::InitializeDecoder() {
  std::lock_guard<std::mutex> lock(instanceLock_);
  PjRegisterThread(initThreadDesc_, initThread_);
  EnsureInstance();
}

int CPjlibAudioCodec::EncodeFrame(const int16_t* samples, int count, uint8_t* out, int& outLength) {
  PjRegisterThread(encodeThreadDesc_, encodeThread_);
  MarkEncoderUsed();
  const int room = std::max(outLength, 0);
  outLength = 0;
  if (!ConvertForEncode(samples, count)) return 0;
  int16_t* frame = Frame();
  CancelEcho(frame);
  const int voice = Preprocess(frame);

  PjCodec* codec = instance_.load();
  if (!codec) return 0;  // creation failed (logged then)
  PjFrame input;
  input.type = PjFrameType::kAudio;
  input.buf = frame;
  input.size = static_cast<size_t>(CodecSamples()) * 2;
  PjFrame output;
  output.buf = out;
  const PjStatus status = codec->Encode(input, static_cast<unsigned>(room), output);
  if (status != kPjSuccess) {
    if (encodeLimiter_.Allow()) LogFailure("m_pPjMediaCodec->op->encode()", status);
    return 0;
  }
  outLength = static_cast<int>(output.size);
  return voice;
}

int CPjlibAudioCodec::DecodeFrame(const uint8_t* payload, int length, int16_t* out, int& outCount) {
  PjRegisterThread(decodeThreadDesc_, decodeThread_);
  const int room = std::max(outCount, 0);
  outCount = 0;
  if (!payload || length <= 0) return 0;  // lost frame: no concealment
  PjCodec* codec = instance_.load();
  if (!codec) return 0;

  const int codecSamples = CodecSamples();
  const bool converting = DecodeConverter() != nullptr;
  int16_t* target = converting ? decodeBuffer_.get() : out;
  if (!converting && room < codecSamples) {
    LogFailurePerFrame("CPjlibAudioCodec::DecodeFrame()", kPjErrorTooSmall);
    return 0;
  }
  const size_t capacity = converting ? kDecodeBufferSamples * 2 : static_cast<size_t>(room) * 2;

  PjFrame frames[kMaxParsedFrames];
  unsigned frameCount = kMaxParsedFrames;
  PjStatus status = codec->Parse(payload, static_cast<size_t>(length), 0, frameCount, frames);
  if (status != kPjSuccess) {
    LogFailurePerFrame("m_pPjMediaCodec->op->parse()", status);
    return 0;
  }
  if (frameCount == 0 || frameCount > 2) {
    if (decodeLimiter_.Allow()) {
      LogMessage(
          "ERROR: CPjlibAudioCodec::DecodeFrame: payload of %d bytes holds %u frames; "
          "one or two are decoded",
          length, frameCount);
    }
    return 0;
  }

  // One frame gets the whole capacity; of two, each gets half and the second
  // is placed right after the first one's samples.
  auto* bytes = reinterpret_cast<uint8_t*>(target);
  size_t decoded = 0;
  for (unsigned i = 0; i < frameCount; ++i) {
    const size_t share = frameCount == 1 ? capacity : capacity / 2;
    const size_t frameCapacity = std::min(share, capacity - decoded);
    PjFrame output;
    output.buf = bytes + decoded;
    status = codec->Decode(frames[i], static_cast<unsigned>(frameCapacity), output);
    if (status != kPjSuccess) {
      LogFailurePerFrame("m_pPjMediaCodec->op->decode()", status);
      return 0;
    }
    decoded += std::min(output.size, frameCapacity);
  }
  // A short payload is completed with silence, never stale samples.
  const size_t frameBytes = static_cast<size_t>(codecSamples) * 2;
  if (decoded < frameBytes) std::memset(bytes + decoded, 0, frameBytes - decoded);

  CountDecoded(static_cast<uint32_t>(frameBytes));
  AddEchoReference(target, codecSamples);
  if (converting) {
    outCount = room;
    ConvertForDecode(target, out, outCount, nullptr);
  } else {
    outCount = codecSamples;
  }
  return outCount;
}

}  // namespace cp
