#include "tools/stavrel-sim/command_line.h"

#include <charconv>

#include "tools/stavrel-sim/record_encoders.h"

namespace cp::sim {
namespace {

bool ParsePort(const std::string& text, uint16_t& port) {
  unsigned value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

const char* UsageText() {
  return "usage: stavrel-sim [options]\n"
         "  --port N           TCP port for panels (default 1000; 0 = any free port)\n"
         "  --audio-port N     UDP voice port (default: the TCP port's number)\n"
         "  --bind ADDR        address to listen on (default 127.0.0.1)\n"
         "  --config FILE      JSON configuration (default: the built-in demo)\n"
         "  --control-port N   line-based control interface on 127.0.0.1 (0 = any free port)\n"
         "  --ready-file PATH  written with the ports once listening\n"
         "  --help             this text\n"
         "control commands for voice (send 'help' on the control port for all):\n"
         "  impair <client> loss|reorder|duplicate <percent>   impair voice sent to a panel\n"
         "  impair <client> delay <ms> | skew <ppm>|<percent>% | off\n"
         "  impair-seed <n>    reseed the impairment generator\n"
         "  voice-stats [client]   voice datagrams and packets sent, dropped, reordered,\n"
         "                     duplicated, and received from each panel\n";
}

bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& out, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      out.help = true;
      continue;
    }
    if (i + 1 >= args.size()) {
      error = a.rfind("--", 0) == 0 ? a + " needs a value" : "unknown argument '" + a + "'";
      return false;
    }
    const std::string& v = args[++i];
    uint16_t port = 0;
    if (a == "--port" || a == "--audio-port" || a == "--control-port") {
      if (!ParsePort(v, port)) {
        error = a + ": '" + v + "' is not a port number";
        return false;
      }
      if (a == "--port") out.net.port = port;
      if (a == "--audio-port") out.net.audioPort = port;
      if (a == "--control-port") out.net.controlPort = port;
    } else if (a == "--bind") {
      Ipv4Bytes address{};
      if (!ParseIpv4(v, address)) {
        error = "--bind: '" + v + "' is not an IPv4 address";
        return false;
      }
      out.net.bindAddress = v;
    } else if (a == "--config") {
      out.configFile = v;
    } else if (a == "--ready-file") {
      out.net.readyFile = v;
    } else {
      error = "unknown option '" + a + "'";
      return false;
    }
  }
  return true;
}

}  // namespace cp::sim
