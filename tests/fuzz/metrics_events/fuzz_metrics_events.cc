// The metrics event builders with fuzzed data, and look-up by name: events
// keep their catalogue shape whatever text they carry. Dimensions are sorted,
// analytics events give a JSON object with exactly their fields, the stored
// JSON text is UTF-8 that reads back, and a name finds only its own event.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/metrics/catalogue.h"
#include "common/metrics/recorder.h"
#include "common/base/text.h"
#include "fuzz_support.h"

namespace {

namespace metrics = zorv_pellux_common::metrics;
namespace dims = zorv_pellux_common::metrics::dimensions;
using metrics::MetricEvent;
using pellux_fuzz::require;

// Builds one event from the fuzzed input. It reads the provider first for every kind, even kinds
// that never use it, so each input lays out its bytes the same way. Next it reads the kind from 0
// to 7, then that kind's values. seed_writer's metrics_events() writes its seeds in this order.
MetricEvent build(FuzzedDataProvider& in) {
  // Each fuzzed text is at most 48 bytes, so a seed writes every text with a cap of 48.
  auto s = [&] { return in.ConsumeRandomLengthString(48); };
  const auto provider = in.PickValueInArray(
      {dims::PostureProviderName::CrowdStrike, dims::PostureProviderName::Jamf, dims::PostureProviderName::JumpCloud});
  // Kind 7 has no case of its own and becomes DeviceInfo, which reads seven texts.
  switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0: return MetricEvent::CrmRouteTableError(s(), s(), s());
    case 1: return MetricEvent::ApplicationCrashLog(s(), s());
    case 2: return MetricEvent::CollectPostureErrorLog(provider, s(), s());
    case 3: return MetricEvent::CollectPostureLatency(provider, in.ConsumeFloatingPoint<double>());
    case 4: return MetricEvent::ConnectionInitTime(in.ConsumeFloatingPoint<double>());
    case 5:
      return MetricEvent::ConnectionAttempt(
          in.PickValueInArray({dims::FrontendType::Cli, dims::FrontendType::Gui, dims::FrontendType::Unknown}), s(),
          s());
    case 6:
      return MetricEvent::AgentStartupFailureLog(
          in.PickValueInArray({dims::AgentStartupStage::Lock, dims::AgentStartupStage::Transport,
                               dims::AgentStartupStage::Server, dims::AgentStartupStage::Runtime}),
          s());
    default: return MetricEvent::DeviceInfo(s(), s(), s(), s(), s(), s(), s());
  }
}

// These checks run on every event that is built and on every event found by name. An event with no
// fields or no dimensions passes the loops without a check.
void check_shape(const MetricEvent& event) {
  require(event.fields().size() == event.entry().fields().size(), "an event has the fields of its entry");

  const std::vector<metrics::Dimension> dimensions = event.dimensions();
  // The comparison is strict, so two dimensions with the same key also fail. The loop starts at 1,
  // so an empty list or a list of one passes.
  for (std::size_t i = 1; i < dimensions.size(); ++i) {
    require(dimensions[i - 1].key < dimensions[i].key, "dimensions are sorted by key");
  }
  // The check only needs each "key=value" text somewhere in the key. Neither order nor separators
  // are checked here.
  const std::string dims_key = metrics::recorder::format_dims_key(event);
  for (const auto& d : dimensions) {
    require(dims_key.find(std::string(d.key) + "=" + std::string(d.value)) != std::string::npos,
            "the dimension key names every dimension");
  }

  const auto fields = event.log_fields();
  // Events bound for LumetraMetrics stop here. Every other destination is held to the analytics
  // rules below.
  if (event.destination() == metrics::MetricDestination::LumetraMetrics) {
    require(!fields.has_value(), "a metric event has no log fields");
    return;
  }
  require(fields.has_value() && fields->is_object(), "an analytics event has a JSON object");
  // The count matches and every json_key is present, so the object has no extra members and no two
  // fields share a json_key.
  require(fields->size() == event.entry().fields().size(), "the object has one member per field");
  for (const auto& info : event.entry().fields()) {
    require(fields->contains(std::string(info.json_key)), "every field is in the object");
  }
  const nlohmann::json stored = metrics::recorder::with_log_event_id(*fields);
  require(stored.at("logEventId").is_number_integer(), "a stored object carries its event id");
  // Fuzzed texts may hold invalid UTF-8. With the replace handler, dump puts U+FFFD in place of
  // those bytes instead of throwing, and the next line checks that the result is valid UTF-8.
  const std::string text = stored.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  require(zorv_pellux_common::text::is_valid_utf8(text), "the stored JSON text is UTF-8");
  // Because allow_exceptions is false, a parse error gives a discarded value rather than an
  // exception. A discarded value is not an object, so require catches it.
  require(nlohmann::json::parse(text, nullptr, false).is_object(), "the stored JSON text reads back");
}

}  // namespace

// The first 64 bytes at most go to the name lookup. build() takes the bytes that follow, so a seed
// starts with the name.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string name = in.ConsumeRandomLengthString(64);
  // from_name may find nothing. Any event it does find must carry the same name and have no
  // fields.
  if (const auto found = MetricEvent::from_name(name)) {
    require(found->name() == name, "a name finds its own event");
    require(found->entry().fields().empty(), "only events without data are found by name");
    check_shape(*found);
  }
  const MetricEvent event = build(in);
  check_shape(event);
  // Only Stats events are checked here, and an event whose value_field is negative is skipped.
  // value() must equal the double stored at that index or be NaN, so the field at that index must
  // hold a double for std::get to succeed.
  if (event.aggregation() == metrics::MetricAggregation::Stats && event.entry().value_field >= 0) {
    const double v = event.value();
    require(std::isnan(v) || v == std::get<double>(event.fields()[static_cast<std::size_t>(event.entry().value_field)]),
            "a measurement is the event's value");
  }
  return 0;
}
