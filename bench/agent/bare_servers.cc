/*
 * Two bare gRPC servers that answer every call at once with the same fixed reply. The asynchronous
 * one runs its whole completion-queue loop on the calling thread: each Call object owns one
 * incoming call, its address is the tag, and each completion moves it one step until it deletes
 * itself. The synchronous one parses the reply once and copies it into every response.
 */
#include <memory>
#include <string>

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/support/byte_buffer.h>

#include "agent.grpc.pb.h"
#include "agent_bench_support.h"

namespace agent_bench {
namespace {

class Call {
 public:
  Call(grpc::AsyncGenericService& service, grpc::ServerCompletionQueue* cq, const grpc::ByteBuffer& reply)
      : service_(service), cq_(cq), reply_(reply), stream_(&context_) {
    service_.RequestCall(&context_, &stream_, cq_, cq_, this);
  }

  void proceed(bool ok) {
    if (!ok) {
      delete this;
      return;
    }
    // Step 0 is the accepted call: a fresh Call is armed first so the server keeps accepting while
    // this one reads. Step 1 ignores the request's content and writes the reply with its status in
    // one operation. The last completion deletes the Call.
    switch (step_++) {
      case 0:
        new Call(service_, cq_, reply_);
        stream_.Read(&request_, this);
        break;
      case 1:
        stream_.WriteAndFinish(reply_, grpc::WriteOptions(), grpc::Status::OK, this);
        break;
      default:
        delete this;
    }
  }

 private:
  grpc::AsyncGenericService& service_;
  grpc::ServerCompletionQueue* cq_;
  // Refers to the buffer in run_async_generic_server, which stays alive as long as its loop hands
  // out completions.
  const grpc::ByteBuffer& reply_;
  grpc::GenericServerContext context_;
  grpc::GenericServerAsyncReaderWriter stream_;
  grpc::ByteBuffer request_;
  int step_ = 0;
};

class SyncService final : public agent::AgentService::Service {
 public:
  explicit SyncService(const std::string& reply) { response_.ParseFromString(reply); }
  grpc::Status CollectPosture(grpc::ServerContext*, const agent::CollectPostureRequest*,
                              agent::CollectPostureResponse* response) override {
    *response = response_;
    return grpc::Status::OK;
  }

 private:
  agent::CollectPostureResponse response_;
};

}  // namespace

int run_async_generic_server(const std::string& path, const std::string& reply) {
  grpc::AsyncGenericService service;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("unix:" + path, grpc::InsecureServerCredentials());
  builder.RegisterAsyncGenericService(&service);
  auto cq = builder.AddCompletionQueue();
  auto server = builder.BuildAndStart();
  if (!server) return 1;
  grpc::Slice slice(reply);
  const grpc::ByteBuffer buffer(&slice, 1);
  // Arms the first accept; each later one is armed by the call before it.
  new Call(service, cq.get(), buffer);
  void* tag = nullptr;
  bool ok = false;
  while (cq->Next(&tag, &ok)) static_cast<Call*>(tag)->proceed(ok);
  return 0;
}

int run_sync_server(const std::string& path, const std::string& reply) {
  SyncService service(reply);
  grpc::ServerBuilder builder;
  builder.AddListeningPort("unix:" + path, grpc::InsecureServerCredentials());
  builder.RegisterService(&service);
  auto server = builder.BuildAndStart();
  if (!server) return 1;
  server->Wait();
  return 0;
}

}  // namespace agent_bench
