// A small framework for the telephony codecs ("G722", "iLBC", "PCMU", "PCMA",
// "GSM", "SPEEX", "G7221").
//
// Users bring the framework up and release it with PjCreateCodecFramework /
// PjDestroyCodecFramework (counted under a lock), obtain codec instances by
// name and clock rate together with their default parameters, and register
// every thread that calls into an instance with PjRegisterThread. Instances
// split payloads into frames (Parse), encode and decode one frame at a time,
// and take new parameters with Modify. Failures are status codes, turned
// into text by PjStrError.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/log.h"

namespace cp {

using PjStatus = int;
inline constexpr PjStatus kPjSuccess = 0;
enum PjError : PjStatus {
  kPjErrorNotCreated = 170001,  // the framework has no user
  kPjErrorNotFound,             // no codec of that name
  kPjErrorUnavailable,          // known codec without a library here
  kPjErrorClockRate,            // the codec does not run at that rate
  kPjErrorInvalidArgument,
  kPjErrorTooSmall,   // output buffer too small
  kPjErrorFrameSize,  // input does not fit the codec's frames
  kPjErrorCorrupt,    // undecodable payload
  kPjErrorThread,     // calling thread not registered
  kPjErrorNoMemory,   // codec state could not be created
};

struct PjCodecParam {
  struct Info {
    unsigned clockRate = 8000;
    unsigned channelCount = 1;
    unsigned avgBps = 0;
    unsigned frameMs = 20;  // duration of one codec frame
    unsigned pcmBitsPerSample = 16;
  } info;
  struct Setting {
    unsigned framesPerPacket = 1;
    bool vad = false;  // the encoder drops frames it finds silent
    bool plc = false;
  } setting;
};

enum class PjFrameType { kNone, kAudio };

// One frame. Input frames are only read.
struct PjFrame {
  PjFrameType type = PjFrameType::kNone;
  void* buf = nullptr;
  size_t size = 0;  // bytes
  uint64_t timestamp = 0;
};

// A codec instance. Every operation fails with kPjErrorThread on a thread
// that has not been registered.
class PjCodec {
 public:
  explicit PjCodec(const PjCodecParam& param) : param_(param) {}
  virtual ~PjCodec() = default;
  PjCodec(const PjCodec&) = delete;
  PjCodec& operator=(const PjCodec&) = delete;

  PjStatus Modify(const PjCodecParam& param);
  // Splits a payload into frames pointing into it; `frameCount` is the room
  // in `frames` on entry and the frames found on return.
  PjStatus Parse(const void* payload, size_t size, uint64_t timestamp, unsigned& frameCount,
                 PjFrame frames[]);
  // Encodes 16-bit samples; `output.buf` receives at most `outputCapacity`
  // bytes. A frame the codec's own silence detection drops comes back with
  // type kNone and size 0.
  PjStatus Encode(const PjFrame& input, unsigned outputCapacity, PjFrame& output);
  // Decodes one parsed frame into 16-bit samples.
  PjStatus Decode(const PjFrame& input, unsigned outputCapacity, PjFrame& output);

  const PjCodecParam& Param() const { return param_; }

 protected:
  virtual PjStatus DoModify(const PjCodecParam& param) = 0;
  virtual PjStatus DoParse(const void* payload, size_t size, uint64_t timestamp,
                           unsigned& frameCount, PjFrame frames[]) = 0;
  virtual PjStatus DoEncode(const PjFrame& input, unsigned outputCapacity, PjFrame& output) = 0;
  virtual PjStatus DoDecode(const PjFrame& input, unsigned outputCapacity, PjFrame& output) = 0;

  PjCodecParam param_;
};

// Brings the framework up or counts one more user; 0 on success.
int PjCreateCodecFramework();
// Releases one use.
void PjDestroyCodecFramework();
// Current number of users.
int PjCodecFrameworkUsers();

// Creates an instance of the named codec (case ignored) for a clock rate,
// with a copy of its default parameters. Both are released with
// PjDestroyCodecInstance.
PjStatus PjCreateCodecInstance(PjCodec*& codec, const char* name, unsigned clockRate,
                               PjCodecParam*& param);
void PjDestroyCodecInstance(PjCodec* codec, PjCodecParam* param);

// Thread registration. The descriptor is the caller's storage for the
// registration record; `thread` receives the calling thread's handle.
using PjThreadDesc = long[64];
struct PjThread;
PjStatus PjRegisterThread(PjThreadDesc& desc, PjThread*& thread);
bool PjIsThreadRegistered();

// Text of a status, written into `buffer` (cut to its size); returns buffer.
const char* PjStrError(PjStatus status, char* buffer, size_t size);

// The framework's own log: lines of level <= the log level go to the writer
// (standard error unless replaced). The default level is 2.
int PjLogGetLevel();
void PjSetLogLevel(int level);
using PjLogWriter = void (*)(int level, const char* line);
void PjSetLogWriter(PjLogWriter writer);  // nullptr: standard error
void PjLog3(const char* sender, const char* format, ...) CP_PRINTF(2, 3);

}  // namespace cp
