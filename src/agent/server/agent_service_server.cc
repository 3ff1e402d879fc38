#include "agent/server/agent_service_server.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <grpcpp/support/byte_buffer.h>

#include "agent/security/caller_verification.h"
#include "agent/server/request_codec.h"

namespace ovra_vpn_client_agent::server {
namespace {

using Answer = std::expected<agent::CollectPostureResponse, grpc::Status>;

// Answers with `status` without reading the request.
class FinishAtOnce : public grpc::ServerGenericBidiReactor {
 public:
  explicit FinishAtOnce(grpc::Status status) { Finish(std::move(status)); }
  void OnDone() override { delete this; }
};

// One CollectPosture call: read the request, collect on the runtime, answer.
class CollectPostureCall : public grpc::ServerGenericBidiReactor {
 public:
  CollectPostureCall(std::shared_ptr<const PostureServer> posture, zorv_pellux_common::runtime::Runtime& runtime)
      : posture_(std::move(posture)), runtime_(runtime) {
    StartRead(&request_);
  }

  void OnReadDone(bool ok) override {
    if (!ok) {
      Finish(grpc::Status(grpc::StatusCode::INTERNAL, "Missing request message."));
      return;
    }
    std::vector<grpc::Slice> slices;
    std::string bytes;
    if (request_.Dump(&slices).ok()) {
      for (const auto& s : slices) bytes.append(reinterpret_cast<const char*>(s.begin()), s.size());
    }
    auto providers = decode_collect_posture_request(bytes);
    if (!providers) {
      Finish(grpc::Status(grpc::StatusCode::INTERNAL, providers.error()));
      return;
    }
    auto on_answer = [this](std::exception_ptr error, Answer answer) { reply(error, std::move(answer)); };
    runtime_.spawn(collect(posture_, std::move(*providers)), std::move(on_answer));
  }

  void OnDone() override { delete this; }

 private:
  static asio::awaitable<Answer> collect(std::shared_ptr<const PostureServer> posture, std::vector<std::int32_t> providers) {
    co_return co_await posture->collect_posture(std::move(providers));
  }

  void reply(std::exception_ptr error, Answer answer) {
    if (error) {
      Finish(grpc::Status(grpc::StatusCode::UNAVAILABLE, "the agent is shutting down"));
    } else if (!answer) {
      Finish(answer.error());
    } else {
      const std::string encoded = answer->SerializeAsString();
      grpc::Slice slice(encoded);
      response_ = grpc::ByteBuffer(&slice, 1);
      StartWriteAndFinish(&response_, grpc::WriteOptions(), grpc::Status::OK);
    }
  }

  std::shared_ptr<const PostureServer> posture_;
  zorv_pellux_common::runtime::Runtime& runtime_;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer response_;
};

}  // namespace

AgentServiceServer::AgentServiceServer(Mode mode, std::shared_ptr<const PostureServer> posture,
                                       zorv_pellux_common::runtime::Runtime& runtime,
                                       std::shared_ptr<const ConnectionTable> connections)
    : mode_(mode), posture_(std::move(posture)), runtime_(runtime), connections_(std::move(connections)) {}

grpc::ServerGenericBidiReactor* AgentServiceServer::CreateReactor(grpc::GenericCallbackServerContext* context) {
  const auto connection = connections_->find(context->peer());
  auto verdict = security::verify_caller(connection ? &*connection : nullptr);
  if (verdict && mode_ == Mode::RefuseAll) {
    // Only a reused descriptor number could make a refused connection look
    // like root here; the connection was judged when it was accepted.
    verdict = std::unexpected(grpc::Status(grpc::StatusCode::PERMISSION_DENIED,
                                           std::string(security::kCredentialsUnavailableMessage)));
  }
  if (!verdict) return new FinishAtOnce(std::move(verdict.error()));
  if (context->method() == kCollectPosturePath) return new CollectPostureCall(posture_, runtime_);
  return new FinishAtOnce(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, ""));
}

}  // namespace ovra_vpn_client_agent::server
