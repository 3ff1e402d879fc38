// GetConnectionStatus round trips: our DaemonClient (socket connected by us,
// channel over the descriptor, call awaited on an Asio context) next to the
// generated blocking stub on a plain "unix:" channel, both against one
// in-process server on a temporary socket.
//
// The headline after the table compares each client timed alone, in wall
// time, as the median of ten blocks. BM_SideBySide alternates the two clients
// call by call and reports both medians and their ratio as a second figure:
// interleaving puts the same load on both, but also slows the plain stub, so
// it is not the headline. Two references show what gRPC's asynchronous APIs
// cost by themselves: the callback stub, and the completion-queue stub with
// one thread of ours taking completions (the way our client waits).
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <algorithm>
#include <chrono>
#include <future>
#include <vector>
#include <string>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <benchmark/benchmark.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include "daemon_sdk/client.h"
#include "pellux.grpc.pb.h"
#include "scratch_dir.h"
#include "wall_ratio.h"

namespace {

using zorv_pellux_client_daemon_sdk::DaemonClient;

class StatusService final : public pellux::PelluxDaemon::Service {
  grpc::Status GetConnectionStatus(grpc::ServerContext*, const pellux::GetConnectionStatusRequest* request,
                                   pellux::GetConnectionStatusResponse* response) override {
    auto* status = response->mutable_status();
    status->set_profile_name(request->profile_name());
    status->set_state(pellux::Connected);
    status->set_last_updated_at(1700000000);
    status->set_user("alice");
    return grpc::Status::OK;
  }
};

// One server for the whole run.
struct Server {
  Server() {
    grpc::ServerBuilder builder;
    builder.AddListeningPort("unix:" + path, grpc::InsecureServerCredentials());
    builder.RegisterService(&service);
    server = builder.BuildAndStart();
  }
  ~Server() { server->Shutdown(); }
  pellux_testing::ScratchDir dir{"pellux-bench"};
  StatusService service;
  std::string path = dir / "daemon.sock";
  std::unique_ptr<grpc::Server> server;
};

Server& server() {
  static Server s;
  return s;
}

// Our client, connected on `context`; nothing when the connection failed.
std::optional<DaemonClient> connect_ours(asio::io_context& context) {
  std::optional<DaemonClient> client;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        auto c = co_await DaemonClient::connect_with(zorv_pellux_common::real_clock(), [] { return server().path; });
        if (c) client.emplace(std::move(*c));
      },
      asio::detached);
  context.run();
  return client;
}

// One GetConnectionStatus through our client, run to its end on `context`.
bool call_ours(asio::io_context& context, DaemonClient& client) {
  bool ok = false;
  context.restart();
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        auto reply = co_await client.get_connection_status("work", false);
        ok = reply.has_value();
      },
      asio::detached);
  context.run();
  return ok;
}

std::unique_ptr<pellux::PelluxDaemon::Stub> plain_stub() {
  return pellux::PelluxDaemon::NewStub(
      grpc::CreateChannel("unix:" + server().path, grpc::InsecureChannelCredentials()));
}

pellux::GetConnectionStatusRequest status_request() {
  pellux::GetConnectionStatusRequest request;
  request.set_profile_name("work");
  return request;
}

// One GetConnectionStatus through the blocking stub, with the metadata our
// client sends.
bool call_plain(pellux::PelluxDaemon::Stub& stub, const pellux::GetConnectionStatusRequest& request) {
  grpc::ClientContext context;
  context.AddMetadata("x-frontend-type", "CLI");
  pellux::GetConnectionStatusResponse response;
  return stub.GetConnectionStatus(&context, request, &response).ok();
}

void BM_DaemonClient(benchmark::State& state) {
  asio::io_context context;
  std::optional<DaemonClient> client = connect_ours(context);
  if (!client) {
    state.SkipWithError("cannot connect");
    return;
  }
  // The calls follow one another in one coroutine, as a caller on the
  // runtime makes them; the context runs once for the whole block.
  context.restart();
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        for (auto _ : state) {
          auto reply = co_await client->get_connection_status("work", false);
          if (!reply) {
            state.SkipWithError("call failed");
            co_return;
          }
        }
      },
      asio::detached);
  context.run();
}

void BM_PlainStub(benchmark::State& state) {
  auto stub = plain_stub();
  const pellux::GetConnectionStatusRequest request = status_request();
  for (auto _ : state) {
    if (!call_plain(*stub, request)) {
      state.SkipWithError("call failed");
      return;
    }
  }
}

// Reference only: the generated stub's callback API, waited for with a future.
void BM_CallbackStub(benchmark::State& state) {
  auto stub = plain_stub();
  const pellux::GetConnectionStatusRequest request = status_request();
  for (auto _ : state) {
    grpc::ClientContext context;
    pellux::GetConnectionStatusResponse response;
    std::promise<grpc::Status> done;
    stub->async()->GetConnectionStatus(&context, &request, &response,
                                       [&](grpc::Status s) { done.set_value(std::move(s)); });
    if (!done.get_future().get().ok()) {
      state.SkipWithError("call failed");
      return;
    }
  }
}
BENCHMARK(BM_CallbackStub)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

// Reference only: the generated stub's completion-queue API, with one thread
// of ours taking completions and handing each to the waiting caller.
struct CompletionThread {
  CompletionThread() {
    thread = std::thread([this] {
      void* tag = nullptr;
      bool ok = false;
      while (queue.Next(&tag, &ok)) static_cast<std::promise<void>*>(tag)->set_value();
    });
  }
  ~CompletionThread() {
    queue.Shutdown();
    thread.join();
  }
  grpc::CompletionQueue queue;
  std::thread thread;
};

void BM_CompletionQueueStub(benchmark::State& state) {
  auto stub = plain_stub();
  CompletionThread completions;
  const pellux::GetConnectionStatusRequest request = status_request();
  for (auto _ : state) {
    grpc::ClientContext context;
    pellux::GetConnectionStatusResponse response;
    grpc::Status status;
    std::promise<void> done;
    auto call = stub->AsyncGetConnectionStatus(&context, request, &completions.queue);
    call->Finish(&response, &status, &done);
    done.get_future().get();
    if (!status.ok()) {
      state.SkipWithError("call failed");
      return;
    }
  }
}
BENCHMARK(BM_CompletionQueueStub)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

// Both clients call in turn, each call timed on its own, so that the load of a
// shared machine falls on both alike; reports the two medians and their ratio.
void BM_SideBySide(benchmark::State& state) {
  asio::io_context context;
  std::optional<DaemonClient> client = connect_ours(context);
  auto stub = plain_stub();
  const pellux::GetConnectionStatusRequest request = status_request();
  if (!client) {
    state.SkipWithError("cannot connect");
    return;
  }
  std::vector<double> ours;
  std::vector<double> plain;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    bool ok = call_ours(context, *client);
    auto t1 = std::chrono::steady_clock::now();
    ok = call_plain(*stub, request) && ok;
    auto t2 = std::chrono::steady_clock::now();
    if (!ok) {
      state.SkipWithError("call failed");
      return;
    }
    ours.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    plain.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  auto median = [](std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  double m_ours = median(ours);
  double m_plain = median(plain);
  state.counters["ours_median_us"] = m_ours;
  state.counters["plain_median_us"] = m_plain;
  state.counters["ratio"] = m_ours / m_plain;
}
BENCHMARK(BM_SideBySide)->UseRealTime()->Unit(benchmark::kMicrosecond)->Iterations(5000);

BENCHMARK(BM_DaemonClient)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_PlainStub)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  return pellux_bench::run_with_headline(
      argc, argv,
      {
          {.what = "get_connection_status round trip", .ours = "BM_DaemonClient", .theirs = "BM_PlainStub",
           .theirs_label = "plain blocking stub", .goal = "<= 1.2"},
          {.what = "reference", .ours = "BM_CallbackStub", .ours_label = "gRPC's callback stub", .theirs = "BM_PlainStub",
           .theirs_label = "plain blocking stub", .goal = "none, gRPC's own"},
      });
}
