#include "agent/server/agent_service_server.h"

#include <cstddef>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <grpcpp/support/byte_buffer.h>

#include "agent/security/caller_verification.h"
#include "agent/server/request_codec.h"

namespace ovra_vpn_client_agent::server {
namespace {

// Calls in progress up to which a call is still collected on the queue thread.
// Measured against 1, 4, 16 and 64: a hand-off at two calls already costs at
// 10 in flight (each burst wakes the side thread for little work), at 64 the
// first calls of a large burst hold up the rest as before; 16 was the best at
// 10, 100 and 1,000 in flight alike.
constexpr std::size_t kInlineUpTo = 16;

class Call final : public CompletionTag {
 public:
  Call(ServingState& state, grpc::ServerCompletionQueue* cq) : state_(state), cq_(cq), stream_(&context_) {
    state_.service.RequestCall(&context_, &stream_, cq_, cq_, this);
  }

  void proceed(bool ok) override {
    switch (step_) {
      case Step::Arriving: return arrived(ok);
      case Step::Reading: return read(ok);
      case Step::Answering: return answered();
    }
  }

 private:
  enum class Step { Arriving, Reading, Answering };

  void arrived(bool ok) {
    if (!ok) {
      // The server is shutting down: no call came, none is asked for.
      delete this;
      return;
    }
    await_next_call(state_, cq_);
    state_.open_calls.fetch_add(1, std::memory_order_relaxed);
    state_.arrivals.fetch_add(1, std::memory_order_relaxed);
    const auto fd = ConnectionTable::descriptor_of_peer(context_.peer());
    const auto connection = fd ? state_.connections.find(*fd) : std::nullopt;
    auto verdict = security::verify_caller(connection ? &*connection : nullptr, &metrics_);
    if (!verdict) {
      if (fd) {
        unprivileged_fd_ = *fd;
        state_.unprivileged->call_started(*fd);
      }
      return finish(std::move(verdict.error()));
    }
    if (context_.method() != kCollectPosturePath) return finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, ""));
    counted_ = true;
    state_.in_progress.fetch_add(1, std::memory_order_relaxed);
    step_ = Step::Reading;
    stream_.Read(&request_, this);
  }

  void read(bool ok) {
    if (!ok) return finish(grpc::Status(grpc::StatusCode::INTERNAL, "Missing request message."));
    std::string bytes;
    {
      std::vector<grpc::Slice> slices;
      if (request_.Dump(&slices).ok()) {
        for (const auto& s : slices) bytes.append(reinterpret_cast<const char*>(s.begin()), s.size());
      }
      request_.Clear();
    }
    auto providers = decode_collect_posture_request(bytes);
    if (!providers) return finish(grpc::Status(grpc::StatusCode::INTERNAL, providers.error()));
    auto checked = state_.posture->check(*providers);
    if (!checked) return finish(std::move(checked.error()));
    auto collection = std::make_shared<Collection>(std::move(*checked));
    if (state_.in_progress.load(std::memory_order_relaxed) > kInlineUpTo &&
        state_.side.post([this, collection] { collect(collection); })) {
      return;
    }
    collect(collection);
  }

  void collect(const std::shared_ptr<Collection>& collection) {
    if (state_.posture->collect_now(*collection)) return reply(*collection);

    // A provider has to wait: off this thread, under its time limit.
    auto on_collected = [this, collection](std::exception_ptr error) {
      if (error) {
        finish(grpc::Status(grpc::StatusCode::UNAVAILABLE, "the agent is shutting down"));
      } else {
        reply(*collection);
      }
    };
    state_.runtime.spawn(collect_rest(state_.posture, collection), std::move(on_collected));
  }

  static asio::awaitable<void> collect_rest(std::shared_ptr<const PostureServer> posture,
                                            std::shared_ptr<Collection> collection) {
    co_await posture->collect_rest(std::move(collection));
  }

  void reply(Collection& collection) {
    const std::string encoded = state_.posture->respond(collection).SerializeAsString();
    metrics_ = std::move(collection.metrics);
    grpc::Slice slice(encoded);
    response_ = grpc::ByteBuffer(&slice, 1);
    step_ = Step::Answering;
    // From here on the call may be gone on the queue's thread.
    stream_.WriteAndFinish(response_, grpc::WriteOptions(), grpc::Status::OK, this);
  }

  void finish(grpc::Status status) {
    step_ = Step::Answering;
    stream_.Finish(status, this);
  }

  void answered() {
    if (counted_) state_.in_progress.fetch_sub(1, std::memory_order_relaxed);
    state_.metrics.post(std::move(metrics_));
    if (unprivileged_fd_ >= 0) state_.unprivileged->call_ended(unprivileged_fd_);
    state_.open_calls.fetch_sub(1, std::memory_order_relaxed);
    delete this;
  }

  ServingState& state_;
  grpc::ServerCompletionQueue* cq_;
  grpc::GenericServerContext context_;
  grpc::GenericServerAsyncReaderWriter stream_;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer response_;
  MetricWriter::Batch metrics_;
  int unprivileged_fd_ = -1;
  bool counted_ = false;
  Step step_ = Step::Arriving;
};

}  // namespace

void await_next_call(ServingState& state, grpc::ServerCompletionQueue* cq) { new Call(state, cq); }

}  // namespace ovra_vpn_client_agent::server
