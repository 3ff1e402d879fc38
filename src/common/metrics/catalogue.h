// The catalogue of metric and analytics events: every event a process may put
// into the metrics store, with its name, fixed numeric id, aggregation kind,
// destination table family and the fields it carries.
//
// Code that wants to count or report something builds the event with its
// data through the factory of the same name and hands it to metrics::record:
//
//   metrics::record(MetricEvent::CollectPostureLatency(PostureProviderName::Jamf, 37.0));
//
// Events that carry no data can also be looked up by their catalogue name
// (MetricEvent::from_name). The catalogue is one constant table fixed at build
// time, written in catalogue.inc; every look-up here is a table read that
// allocates nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/metrics/dimensions.h"

namespace zorv_pellux_common::metrics {

// How the recorder stores repeated occurrences of an event.
enum class MetricAggregation : std::uint8_t {
  Counter,           // value 1.0, summed per event and dimension key
  Stats,             // a measurement: summed, smallest and largest kept
  GroupedAnalytics,  // one analytics row per event and group key
  RawAnalytics,      // one analytics row per occurrence
};

// The table family an event goes to: the aggregated metric table, or the two
// analytics tables.
enum class MetricDestination : std::uint8_t { LumetraMetrics, LumetraLogs };

// "Counter", "Stats", ...; "LumetraMetrics", "LumetraLogs".
std::string debug_string(MetricAggregation aggregation);
std::string debug_string(MetricDestination destination);

// The catalogue's rows are written once, in catalogue.inc, and read here and
// in catalogue.cc several times, each time with METRIC_EVENT giving one view
// of a row. PELLUX_EVENT_FIELDS(VIEW_, fields...) applies the view's field
// macros VIEW_f64, VIEW_text and VIEW_enumeration to each field of a row, in
// order and separated by commas; a row of more than seven fields
// (kMaxEventFields) names PELLUX_EVENT_FIELDS_TOO_MANY and does not compile.
#define PELLUX_EVENT_FIELDS(view, ...)                                                                     \
  __VA_OPT__(PELLUX_EVENT_FIELDS_PICK(__VA_ARGS__, PELLUX_EVENT_FIELDS_TOO_MANY, PELLUX_EVENT_FIELDS_7,    \
                                      PELLUX_EVENT_FIELDS_6, PELLUX_EVENT_FIELDS_5, PELLUX_EVENT_FIELDS_4, \
                                      PELLUX_EVENT_FIELDS_3, PELLUX_EVENT_FIELDS_2,                        \
                                      PELLUX_EVENT_FIELDS_1)(view, __VA_ARGS__))
#define PELLUX_EVENT_FIELDS_PICK(_1, _2, _3, _4, _5, _6, _7, _8, fields, ...) fields
#define PELLUX_EVENT_FIELD(view, field) view##field
#define PELLUX_EVENT_FIELDS_1(v, f) PELLUX_EVENT_FIELD(v, f)
#define PELLUX_EVENT_FIELDS_2(v, f, ...) PELLUX_EVENT_FIELD(v, f), PELLUX_EVENT_FIELDS_1(v, __VA_ARGS__)
#define PELLUX_EVENT_FIELDS_3(v, f, ...) PELLUX_EVENT_FIELD(v, f), PELLUX_EVENT_FIELDS_2(v, __VA_ARGS__)
#define PELLUX_EVENT_FIELDS_4(v, f, ...) PELLUX_EVENT_FIELD(v, f), PELLUX_EVENT_FIELDS_3(v, __VA_ARGS__)
#define PELLUX_EVENT_FIELDS_5(v, f, ...) PELLUX_EVENT_FIELD(v, f), PELLUX_EVENT_FIELDS_4(v, __VA_ARGS__)
#define PELLUX_EVENT_FIELDS_6(v, f, ...) PELLUX_EVENT_FIELD(v, f), PELLUX_EVENT_FIELDS_5(v, __VA_ARGS__)
#define PELLUX_EVENT_FIELDS_7(v, f, ...) PELLUX_EVENT_FIELD(v, f), PELLUX_EVENT_FIELDS_6(v, __VA_ARGS__)

// A factory's parameter for each field.
#define PELLUX_EVENT_PARAM_f64(name) double name
#define PELLUX_EVENT_PARAM_text(name) std::string name
#define PELLUX_EVENT_PARAM_enumeration(type, name, dimension_key) type name

// One value per catalogue event, in catalogue order.
enum class EventId : std::uint8_t {
#define METRIC_EVENT(identifier, ...) identifier,
#include "common/metrics/catalogue.inc"
#undef METRIC_EVENT
};

inline constexpr std::size_t kEventCount = 0
#define METRIC_EVENT(...) +1
#include "common/metrics/catalogue.inc"
#undef METRIC_EVENT
    ;
inline constexpr std::size_t kMaxEventFields = 7;

// One field of an event, in declared order.
struct FieldInfo {
  std::string_view name;           // as in the debug text: "duration_ms"
  std::string_view json_key;       // key in the analytics JSON: "durationMs"
  dimensions::FieldType type;
  std::string_view dimension_key;  // enumeration fields only: "Provider"
};

// One row of the catalogue.
struct CatalogueEntry {
  EventId id;
  std::string_view identifier;  // "AgentStart": also the debug text
  std::string_view name;        // "AGENT_START"
  std::uint32_t metric_id;      // CRC-32 of the name, computed when the program is built
  MetricAggregation aggregation;
  MetricDestination destination;
  std::int8_t value_field;      // the f64 field that gives the value, or -1
  std::uint8_t field_count;
  std::array<FieldInfo, kMaxEventFields> field_array;

  constexpr std::span<const FieldInfo> fields() const { return {field_array.data(), field_count}; }
};

// The whole catalogue, indexed by EventId.
std::span<const CatalogueEntry, kEventCount> catalogue();
const CatalogueEntry& catalogue_entry(EventId id);

using FieldValue = std::variant<double, std::string, dimensions::EnumValue>;

// A dimension: key and value text, both constants of the catalogue.
struct Dimension {
  std::string_view key;
  std::string_view value;
  friend bool operator==(const Dimension&, const Dimension&) = default;
};

// One occurrence of a catalogue event with its data. A plain value: built by
// the recording code, moved into the recorder, dropped after use.
class MetricEvent {
 public:
  // One factory per catalogue event, named by its identifier; the arguments
  // are the event's fields in declared order (see catalogue.inc).
#define METRIC_EVENT(identifier, name, aggregation, ...) \
  static MetricEvent identifier(PELLUX_EVENT_FIELDS(PELLUX_EVENT_PARAM_, __VA_ARGS__));
#include "common/metrics/catalogue.inc"
#undef METRIC_EVENT

  // The event of exactly this catalogue name (byte for byte, case significant)
  // among the events that carry no data; none for any other text, including
  // the names of events that carry data.
  static std::optional<MetricEvent> from_name(std::string_view name);

  EventId id() const noexcept { return id_; }
  const CatalogueEntry& entry() const noexcept { return catalogue_entry(id_); }
  // The catalogue name; lives for the whole process.
  std::string_view name() const noexcept { return entry().name; }
  std::uint32_t metric_id() const noexcept { return entry().metric_id; }
  MetricAggregation aggregation() const noexcept { return entry().aggregation; }
  MetricDestination destination() const noexcept { return entry().destination; }
  // 1.0 for counters, the measurement for Stats events and
  // "connection_duration", 0.0 for every other analytics event.
  double value() const noexcept;
  // The field values in declared order (see entry().fields()).
  std::span<const FieldValue> fields() const noexcept { return fields_; }

  // The enumeration fields as (key, text) pairs sorted by key; empty for an
  // event without enumeration fields. Only the list itself is allocated.
  std::vector<Dimension> dimensions() const;
  // For analytics events, the fields as a JSON object under their lower camel
  // case keys (sorted, as every JSON text written from it is); none for
  // metric events.
  std::optional<nlohmann::json> log_fields() const;

 private:
  explicit MetricEvent(EventId id) : id_(id) {}
  // The event with these field values; fails to compile unless their types
  // are the fields of its catalogue row, in order.
  template <EventId id, class... Values>
  static MetricEvent make(Values&&... values);

  EventId id_;
  std::vector<FieldValue> fields_;
};

// The debug text: the identifier alone for an event without data, otherwise
// `Identifier { field: value, ... }` with texts quoted and escaped, enumeration
// values by name and numbers in their shortest round-trip form.
std::string debug_string(const MetricEvent& event);

// The shortest text that reads back to `value`: "12.5", "1.0", "1e16",
// "2.5e-5", "NaN", "inf", "-inf".
std::string debug_number(double value);

}  // namespace zorv_pellux_common::metrics
