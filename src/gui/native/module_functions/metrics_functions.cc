/*
 * Feeds the GUI's metric requests into the shared metrics library. init_metrics installs the
 * user-mode recorder, and record_metric turns a name into a catalogue event and records it,
 * logging a trace line with its destination. record_crash_log builds the crash event from its two
 * texts. A name that matches no event is logged only after clean_metric_name has shortened it and
 * removed control characters.
 */
#include "gui/native/module_functions/metrics_functions.h"

#include <utility>

#include "common/log/log.h"
#include "common/metrics/catalogue.h"
#include "common/metrics/recorder.h"
#include "common/base/text.h"
#include "gui/native/log_target.h"

namespace ovra_client_vpn_gui_native {

namespace {

namespace logging = zorv_pellux_common::logging;
namespace metrics = zorv_pellux_common::metrics;
namespace text = zorv_pellux_common::text;

// Counted in decoded characters, not bytes.
constexpr std::size_t kLoggedNameChars = 64;

// C0 controls, DEL and the C1 range.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

void init_metrics() {
  auto recorder = metrics::init(/*user_mode=*/true);
  if (!recorder) {
    logging::warn(kLogTarget, "GUI metrics initialization skipped", logging::field("error", recorder.error()));
  }
  // The installed recorder keeps its own reference; ours goes here.
}

void record_metric(std::string_view name) {
  auto event = metrics::MetricEvent::from_name(name);
  if (!event) {
    logging::warn(kLogTarget, "Unknown metric event from GUI", logging::field("event", clean_metric_name(name)));
    return;
  }
  logging::trace(kLogTarget, "Recording metric", logging::field("metric", name),
                 logging::field("dest", metrics::debug_string(event->destination())));
  metrics::record(std::move(*event));
}

void record_crash_log(std::string process, std::string message) {
  metrics::record(metrics::MetricEvent::ApplicationCrashLog(std::move(process), std::move(message)));
}

std::string clean_metric_name(std::string_view name) {
  // Made valid first, so decode_utf8 only meets well-formed sequences.
  const std::string valid = text::utf8_lossy(name);
  std::string out;
  std::size_t pos = 0;
  // `taken` also counts the characters that are dropped, so the cut comes first: four tabs among
  // the first 64 characters leave 60.
  for (std::size_t taken = 0; taken < kLoggedNameChars && pos < valid.size(); ++taken) {
    const char32_t c = text::decode_utf8(valid, pos);
    if (!is_control(c)) text::append_utf8(out, c);
  }
  return out;
}

}  // namespace ovra_client_vpn_gui_native
