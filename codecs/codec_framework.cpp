#include "codecs/codec_framework.h"

#include <strings.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "codecs/framework_codecs.h"

namespace cp {

namespace {

struct FrameworkState {
  std::mutex mutex;
  int users = 0;
};

FrameworkState& State() {
  static FrameworkState state;
  return state;
}

std::atomic<int> gLogLevel{2};
std::atomic<PjLogWriter> gLogWriter{nullptr};

const framework::CodecFactory* FindFactory(const char* name) {
  for (const framework::CodecFactory& f : framework::CodecFactories()) {
    if (strcasecmp(f.name, name) == 0) return &f;
  }
  return nullptr;
}

}  // namespace

struct PjThread {
  std::thread::id id;
};

namespace {
thread_local bool tRegistered = false;
thread_local PjThread tThread;
}  // namespace

// ---- codec instance operations ----

PjStatus PjCodec::Modify(const PjCodecParam& param) {
  if (!PjIsThreadRegistered()) return kPjErrorThread;
  return DoModify(param);
}

PjStatus PjCodec::Parse(const void* payload, size_t size, uint64_t timestamp, unsigned& frameCount,
                        PjFrame frames[]) {
  if (!PjIsThreadRegistered()) return kPjErrorThread;
  if ((!payload && size > 0) || (!frames && frameCount > 0)) return kPjErrorInvalidArgument;
  return DoParse(payload, size, timestamp, frameCount, frames);
}

PjStatus PjCodec::Encode(const PjFrame& input, unsigned outputCapacity, PjFrame& output) {
  if (!PjIsThreadRegistered()) return kPjErrorThread;
  if (!input.buf || !output.buf || input.size % 2 != 0) return kPjErrorInvalidArgument;
  if (param_.setting.vad &&
      framework::IsSilentFrame(static_cast<const int16_t*>(input.buf), input.size / 2)) {
    output.type = PjFrameType::kNone;
    output.size = 0;
    return kPjSuccess;
  }
  return DoEncode(input, outputCapacity, output);
}

PjStatus PjCodec::Decode(const PjFrame& input, unsigned outputCapacity, PjFrame& output) {
  if (!PjIsThreadRegistered()) return kPjErrorThread;
  if ((!input.buf && input.size > 0) || !output.buf) return kPjErrorInvalidArgument;
  return DoDecode(input, outputCapacity, output);
}

// ---- framework ----

int PjCreateCodecFramework() {
  std::lock_guard<std::mutex> lock(State().mutex);
  ++State().users;
  return 0;
}

void PjDestroyCodecFramework() {
  std::lock_guard<std::mutex> lock(State().mutex);
  if (State().users > 0) --State().users;
}

int PjCodecFrameworkUsers() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().users;
}

PjStatus PjCreateCodecInstance(PjCodec*& codec, const char* name, unsigned clockRate,
                               PjCodecParam*& param) {
  codec = nullptr;
  param = nullptr;
  std::lock_guard<std::mutex> lock(State().mutex);
  if (State().users == 0) return kPjErrorNotCreated;
  if (!name) return kPjErrorInvalidArgument;
  const framework::CodecFactory* factory = FindFactory(name);
  if (!factory) return kPjErrorNotFound;
  if (!factory->create) return kPjErrorUnavailable;
  bool rateOk = false;
  for (unsigned rate : factory->rates) rateOk = rateOk || (rate != 0 && rate == clockRate);
  if (!rateOk) return kPjErrorClockRate;
  std::unique_ptr<PjCodec> instance = factory->create(clockRate);
  if (!instance) return kPjErrorNoMemory;
  param = new PjCodecParam(instance->Param());
  codec = instance.release();
  return kPjSuccess;
}

void PjDestroyCodecInstance(PjCodec* codec, PjCodecParam* param) {
  delete codec;
  delete param;
}

PjStatus PjRegisterThread(PjThreadDesc& desc, PjThread*& thread) {
  if (!tRegistered) {
    tThread.id = std::this_thread::get_id();
    tRegistered = true;
  }
  std::memset(desc, 0, sizeof(desc));
  desc[0] = static_cast<long>(std::hash<std::thread::id>{}(tThread.id));
  thread = &tThread;
  return kPjSuccess;
}

bool PjIsThreadRegistered() {
  return tRegistered;
}

const char* PjStrError(PjStatus status, char* buffer, size_t size) {
  if (!buffer || size == 0) return buffer;
  const char* text = nullptr;
  switch (status) {
    case kPjSuccess:
      text = "Success";
      break;
    case kPjErrorNotCreated:
      text = "Codec framework has not been created";
      break;
    case kPjErrorNotFound:
      text = "No codec of that name";
      break;
    case kPjErrorUnavailable:
      text = "Codec not available: no library for it is installed";
      break;
    case kPjErrorClockRate:
      text = "Clock rate not supported by the codec";
      break;
    case kPjErrorInvalidArgument:
      text = "Invalid argument";
      break;
    case kPjErrorTooSmall:
      text = "Output buffer too small";
      break;
    case kPjErrorFrameSize:
      text = "Frame size does not fit the codec";
      break;
    case kPjErrorCorrupt:
      text = "Undecodable payload";
      break;
    case kPjErrorThread:
      text = "Calling thread is not registered with the codec framework";
      break;
    case kPjErrorNoMemory:
      text = "Codec state could not be created";
      break;
    default:
      break;
  }
  if (text) {
    std::snprintf(buffer, size, "%s", text);
  } else {
    std::snprintf(buffer, size, "Unknown error %d", status);
  }
  return buffer;
}

int PjLogGetLevel() {
  return gLogLevel.load();
}

void PjSetLogLevel(int level) {
  gLogLevel.store(level);
}

void PjSetLogWriter(PjLogWriter writer) {
  gLogWriter.store(writer);
}

void PjLog3(const char* sender, const char* format, ...) {
  if (PjLogGetLevel() < 3) return;
  char message[kLogLineChars + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  const std::string line = std::string(sender ? sender : "") + " " + message;
  if (PjLogWriter writer = gLogWriter.load()) {
    writer(3, line.c_str());
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

}  // namespace cp
