// The PELLUX_LOG value: reading it never throws, and the filter it gives is
// consistent: a target enabled at a level is enabled at every more severe one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/logging/event.h"
#include "common/logging/filter.h"
#include "fuzz_support.h"

namespace {

namespace logging = zorv_pellux_common::logging;
using pellux_fuzz::require;

constexpr logging::Level kMostSevereFirst[] = {logging::Level::Error, logging::Level::Warn, logging::Level::Info,
                                               logging::Level::Debug, logging::Level::Trace};

void check_levels_nest(const logging::Filter& filter, std::string_view target) {
  bool enabled_before = true;
  for (logging::Level level : kMostSevereFirst) {
    const bool enabled = filter.enabled(level, target);
    require(!enabled || enabled_before, "a target enabled at a level is enabled at every more severe one");
    enabled_before = enabled;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  try {
    const logging::LogSettings settings = logging::settings_from_env_value(value);
    std::vector<std::string> rejected;
    const logging::Filter filter = logging::Filter::parse(settings.filter_text, &rejected);
    const logging::Filter raw = logging::Filter::parse(value, &rejected);
    // Targets the filter text itself names, and some it may not.
    for (std::string_view target : {std::string_view("zorv_pellux_common::runtime"), std::string_view("grpc"),
                                    std::string_view(""), value.substr(0, value.find_first_of(",="))}) {
      check_levels_nest(filter, target);
      check_levels_nest(raw, target);
    }
  } catch (...) {
    require(false, "reading the log filter never throws");
  }
  return 0;
}
