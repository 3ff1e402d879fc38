// Daemon replies and the ApiError of a failed call: the reply checker never
// crashes, and a reply it passes always decodes (the client parses what the
// checker let through and has no better text for a parse failure).
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "daemon_sdk/reply_check.h"
#include "fuzz_support.h"
#include "pellux.pb.h"

namespace {

namespace pb = google::protobuf;
using pellux_fuzz::require;

// Every reply type of the service, and ApiError.
const std::vector<const pb::Descriptor*>& reply_types() {
  static const std::vector<const pb::Descriptor*> types = [] {
    std::vector<const pb::Descriptor*> out;
    const pb::ServiceDescriptor* service = pellux::ApiError::descriptor()->file()->FindServiceByName("PelluxDaemon");
    require(service != nullptr, "the service is known");
    for (int i = 0; i < service->method_count(); ++i) out.push_back(service->method(i)->output_type());
    out.push_back(pellux::ApiError::descriptor());
    return out;
  }();
  return types;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const pb::Descriptor* type = reply_types()[data[0] % reply_types().size()];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  const auto failure = zorv_pellux_client_daemon_sdk::reply_check::decode_failure(*type, bytes);
  if (failure) {
    require(failure->starts_with("failed to decode Protobuf message: "), "a failure has the decode text");
    return 0;
  }
  // The generated classes, as the client uses.
  std::unique_ptr<pb::Message> message(pb::MessageFactory::generated_factory()->GetPrototype(type)->New());
  require(message->ParseFromArray(bytes.data(), static_cast<int>(bytes.size())), "a reply the checker passes decodes");
  return 0;
}
