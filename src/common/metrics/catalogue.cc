#include "common/metrics/catalogue.h"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <type_traits>

#include "common/log/log.h"

namespace zorv_pellux_common::metrics {
namespace {

using dimensions::FieldType;

// CRC-32 as zlib and PNG compute it (reflected IEEE 802.3 polynomial, all bits
// set at the start and flipped at the end), bit by bit: only the catalogue rows,
// which are built while the program compiles, call it.
constexpr std::uint32_t crc32_of(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A field's name and its JSON key, the name in lower camel case ("total_ram_mb"
// gives "totalRamMb"). Used as a template argument, so that both texts live in
// the template argument object, for the whole process, as the catalogue needs.
template <std::size_t N>
struct FieldName {
  char name[N]{};
  char json_key[N]{};
  std::size_t json_size = 0;

  consteval FieldName(const char (&text)[N]) {
    bool upper_next = false;
    for (std::size_t i = 0; i + 1 < N; ++i) {
      const char c = text[i];
      name[i] = c;
      if (c == '_') {
        upper_next = true;
        continue;
      }
      json_key[json_size++] = upper_next && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      upper_next = false;
    }
  }
};

template <FieldName field_name>
consteval FieldInfo field(FieldType type, std::string_view dimension_key = {}) {
  return {{field_name.name, sizeof field_name.name - 1},
          {field_name.json_key, field_name.json_size},
          type,
          dimension_key};
}

template <dimensions::FieldEnum E>
consteval FieldType enumeration_type() {
  return dimensions::kFieldTypeOf<E>;
}

// A catalogue row. Counters and Stats events go to the metric table, the
// analytics events to the analytics tables. The value comes from the event's
// one f64 field when it has one (every Stats event, and "connection_duration");
// otherwise it is 1.0 for counters and 0.0 for analytics events.
consteval CatalogueEntry row(EventId id, std::string_view identifier, std::string_view name,
                             MetricAggregation aggregation, std::initializer_list<FieldInfo> fields) {
  const bool metric = aggregation == MetricAggregation::Counter || aggregation == MetricAggregation::Stats;
  CatalogueEntry entry{id,
                       identifier,
                       name,
                       crc32_of(name),
                       aggregation,
                       metric ? MetricDestination::LumetraMetrics : MetricDestination::LumetraLogs,
                       -1,
                       static_cast<std::uint8_t>(fields.size()),
                       {}};
  std::size_t i = 0;
  for (const FieldInfo& f : fields) {
    if (f.type == FieldType::F64 && entry.value_field < 0) entry.value_field = static_cast<std::int8_t>(i);
    entry.field_array[i++] = f;
  }
  return entry;
}

#define PELLUX_EVENT_INFO_f64(name) field<#name>(FieldType::F64)
#define PELLUX_EVENT_INFO_text(name) field<#name>(FieldType::Text)
#define PELLUX_EVENT_INFO_enumeration(type, name, dimension_key) field<#name>(enumeration_type<type>(), dimension_key)

constexpr std::array<CatalogueEntry, kEventCount> kCatalogue = {{
#define METRIC_EVENT(identifier, name, aggregation, ...)                        \
  row(EventId::identifier, #identifier, name, MetricAggregation::aggregation, \
      {PELLUX_EVENT_FIELDS(PELLUX_EVENT_INFO_, __VA_ARGS__)}),
#include "common/metrics/catalogue.inc"
#undef METRIC_EVENT
}};

// Whether a factory argument of type Value fills a field of this type.
template <class Value>
constexpr bool fills(FieldType type) {
  if constexpr (std::is_same_v<Value, double>) {
    return type == FieldType::F64;
  } else if constexpr (std::is_same_v<Value, std::string>) {
    return type == FieldType::Text;
  } else if constexpr (dimensions::FieldEnum<Value>) {
    return type == dimensions::kFieldTypeOf<Value>;
  } else {
    return false;
  }
}

template <class... Values>
constexpr bool fill_the_fields_of(const CatalogueEntry& entry) {
  [[maybe_unused]] std::size_t i = 0;
  return sizeof...(Values) == entry.field_count && (fills<Values>(entry.field_array[i++].type) && ...);
}

// What the event keeps of a factory argument: enumerations without their C++
// type, the rest as it is.
template <class Value>
decltype(auto) stored(Value&& value) {
  if constexpr (dimensions::FieldEnum<std::remove_cvref_t<Value>>) {
    return dimensions::enum_value(value);
  } else {
    return std::forward<Value>(value);
  }
}

}  // namespace

std::span<const CatalogueEntry, kEventCount> catalogue() { return kCatalogue; }

const CatalogueEntry& catalogue_entry(EventId id) { return kCatalogue[static_cast<std::size_t>(id)]; }

std::string debug_string(MetricAggregation aggregation) {
  switch (aggregation) {
    case MetricAggregation::Counter: return "Counter";
    case MetricAggregation::Stats: return "Stats";
    case MetricAggregation::GroupedAnalytics: return "GroupedAnalytics";
    case MetricAggregation::RawAnalytics: return "RawAnalytics";
  }
  return "Unknown";
}

std::string debug_string(MetricDestination destination) {
  return destination == MetricDestination::LumetraMetrics ? "LumetraMetrics" : "LumetraLogs";
}

std::optional<MetricEvent> MetricEvent::from_name(std::string_view name) {
  for (const CatalogueEntry& entry : kCatalogue) {
    if (entry.field_count == 0 && entry.name == name) return MetricEvent(entry.id);
  }
  return std::nullopt;
}

double MetricEvent::value() const noexcept {
  const CatalogueEntry& s = entry();
  if (s.value_field >= 0) {
    if (const double* v = std::get_if<double>(&fields_[static_cast<std::size_t>(s.value_field)])) return *v;
  }
  return s.aggregation == MetricAggregation::Counter ? 1.0 : 0.0;
}

std::string debug_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

  // The shortest round-trip digits, then laid out by hand: decimal notation
  // for magnitudes in [1e-4, 1e16), exponential notation otherwise.
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c >= '0' && c <= '9') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  std::string out = value < 0 ? "-" : "";
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e-4 && magnitude < 1e16) {
    if (exponent >= 0) {
      const auto int_len = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, int_len);
        out += '.';
        out += digits.substr(int_len);
      }
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
  } else {
    out += digits.front();
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(exponent);
  }
  return out;
}

std::string debug_string(const MetricEvent& event) {
  const CatalogueEntry& entry = event.entry();
  std::string out(entry.identifier);
  if (entry.field_count == 0) return out;
  out += " { ";
  const auto fields = entry.fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ", ";
    out += fields[i].name;
    out += ": ";
    const FieldValue& v = event.fields()[i];
    if (const double* d = std::get_if<double>(&v)) {
      out += debug_number(*d);
    } else if (const std::string* s = std::get_if<std::string>(&v)) {
      out += logging::debug_quote(*s);
    } else {
      out += dimensions::value_name(std::get<dimensions::EnumValue>(v));
    }
  }
  out += " }";
  return out;
}

template <EventId id, class... Values>
MetricEvent MetricEvent::make(Values&&... values) {
  static_assert(fill_the_fields_of<std::remove_cvref_t<Values>...>(kCatalogue[static_cast<std::size_t>(id)]),
                "a factory's arguments must be the fields of its catalogue row, in order");
  MetricEvent event(id);
  if constexpr (sizeof...(Values) > 0) {
    event.fields_.reserve(sizeof...(Values));
    (event.fields_.emplace_back(stored(std::forward<Values>(values))), ...);
  }
  return event;
}

#define PELLUX_EVENT_ARG_f64(name) name
#define PELLUX_EVENT_ARG_text(name) std::move(name)
#define PELLUX_EVENT_ARG_enumeration(type, name, dimension_key) name

#define METRIC_EVENT(identifier, name, aggregation, ...)                                       \
  MetricEvent MetricEvent::identifier(PELLUX_EVENT_FIELDS(PELLUX_EVENT_PARAM_, __VA_ARGS__)) { \
    return make<EventId::identifier>(PELLUX_EVENT_FIELDS(PELLUX_EVENT_ARG_, __VA_ARGS__));      \
  }
#include "common/metrics/catalogue.inc"
#undef METRIC_EVENT

}  // namespace zorv_pellux_common::metrics
