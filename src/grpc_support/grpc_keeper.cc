#include "grpc_support/grpc_keeper.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include <grpc/grpc.h>
#include <grpcpp/create_channel_posix.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/channel_arguments.h>
#include <grpcpp/support/slice.h>

namespace zorv_pellux_grpc_support {
namespace {

struct Keeper {
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<grpc::GenericStub> stub;
  grpc::ClientContext context;
  grpc::ByteBuffer request;
  grpc::ByteBuffer response;
};

}  // namespace

void keep_grpc_running() {
  static std::once_flag once;
  std::call_once(once, [] {
    grpc_init();
    // A channel over one end of a socket pair whose other end is closed at
    // once: it never reaches anything. One call on it (failing at once) makes
    // it hold the callback completion queue; never destroyed.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    ::close(ends[1]);
    auto* keeper = new Keeper();
    keeper->channel = grpc::CreateCustomInsecureChannelFromFd("keeper", ends[0], grpc::ChannelArguments());
    keeper->stub = std::make_unique<grpc::GenericStub>(keeper->channel);
    grpc::Slice empty;
    keeper->request = grpc::ByteBuffer(&empty, 1);
    keeper->stub->UnaryCall(&keeper->context, "/keeper/Idle", grpc::StubOptions(), &keeper->request,
                            &keeper->response, [](grpc::Status) {});
  });
}

}  // namespace zorv_pellux_grpc_support
