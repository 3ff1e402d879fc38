// The console output of both runs: one line per message on standard error,
// "INFO: ", "DEBUG: ", "WARN: " or "ERROR: " first and a line feed last.
// There is no filter and no log file; every line is written.
#pragma once

#include <string>
#include <string_view>

namespace ovra_client_vpn_uninstaller {

// The error a run ends with, code 1, when memory runs out where none of its
// steps can report it: an allocation failure never aborts the program.
inline constexpr std::string_view kOutOfMemory = "Out of memory";

class Console {
 public:
  virtual ~Console() = default;

  void info(std::string_view message) { write_line("INFO: ", message); }
  void debug(std::string_view message) { write_line("DEBUG: ", message); }
  void warn(std::string_view message) { write_line("WARN: ", message); }
  void error(std::string_view message) { write_line("ERROR: ", message); }

 protected:
  // Writes prefix, message and a line feed as one line.
  virtual void write_line(std::string_view prefix, std::string_view message) = 0;
};

// Writes each line to descriptor 2 in a single write where possible, so that
// lines of the two runs sharing the descriptor do not interleave. A line of
// up to a pipe's atomic write size needs no memory, so that it can still be
// written when memory has run out.
class StderrConsole final : public Console {
 protected:
  void write_line(std::string_view prefix, std::string_view message) override;
};

}  // namespace ovra_client_vpn_uninstaller
