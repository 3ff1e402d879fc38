// contract_codec decode|encode MESSAGE
//
// Converts one message of the daemon or agent contract between its wire bytes
// and protobuf's JSON form, through our generated code. The contract script
// test pairs it with an independent implementation.
#include <iostream>
#include <iterator>
#include <string>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>

#include "agent.pb.h"
#include "pellux.pb.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: contract_codec decode|encode MESSAGE\n";
    return 2;
  }
  const std::string mode = argv[1];
  // Make sure both generated files are linked in and registered.
  (void)pellux::PollStateResponse::descriptor();
  (void)agent::CollectPostureResponse::descriptor();

  const auto* descriptor = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(argv[2]);
  if (descriptor == nullptr) {
    std::cerr << "unknown message " << argv[2] << "\n";
    return 2;
  }
  const google::protobuf::Message* prototype =
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor);
  std::unique_ptr<google::protobuf::Message> message(prototype->New());
  const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());

  if (mode == "decode") {
    if (!message->ParseFromString(input)) {
      std::cerr << "decode failed\n";
      return 1;
    }
    google::protobuf::util::JsonPrintOptions options;
    options.preserve_proto_field_names = true;
    options.always_print_enums_as_ints = true;
    std::string json;
    if (!google::protobuf::util::MessageToJsonString(*message, &json, options).ok()) return 1;
    std::cout << json;
    return 0;
  }
  if (mode == "encode") {
    if (!google::protobuf::util::JsonStringToMessage(input, message.get()).ok()) {
      std::cerr << "bad JSON\n";
      return 1;
    }
    std::cout << message->SerializeAsString();
    return 0;
  }
  std::cerr << "unknown mode " << mode << "\n";
  return 2;
}
