// The ready file: the simulator's ports, written once every socket listens,
// for scripts and tests that start it on any free port.
//
// The file is written into a new file of a random name beside it, created
// exclusively and never through a symbolic link, and renamed over PATH
// once complete: a reader sees the old file or the whole new one, and a
// link planted at PATH or at any temporary name is never written through
// (a link at PATH itself is replaced).
#pragma once

#include <cstdint>
#include <string>

namespace cp::sim {

// "tcp_port=N\naudio_port=N\ncontrol_port=N\n".
std::string ReadyFileText(uint16_t tcp, uint16_t audio, uint16_t control);

// Writes `text` to `path` as above; false with `error` set on failure
// (nothing is left behind then).
bool WriteReadyFile(const std::string& path, const std::string& text, std::string& error);

}  // namespace cp::sim
