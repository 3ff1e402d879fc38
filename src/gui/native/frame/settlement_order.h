// Settles the promises of a series of calls in the order the calls were
// made, whatever order their outcomes reach the host thread in. Each call
// has its own thread-safe function, and those are drained by the event loop
// in no order of ours: without this, a call whose body ended later could
// settle first.
//
// What callers may rely on:
// - place() hands out 0, 1, 2, ... in the order it is called.
// - arrive(env, place, settle) runs `settle` at once when every earlier
//   place has been settled, and otherwise holds it; every arrival then runs,
//   in place order, the held settlements that have become due.
// - Only the host thread of the environment the calls belong to uses it; it
//   takes no lock. `env` is handed to each settlement as it runs.
// - A place that never arrives holds every later one back. Only a call whose
//   body is cancelled leaves its place so, which happens when the runtime
//   shuts down with the last environment; nothing settles after that anyway.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include <node_api.h>

namespace ovra_client_vpn_gui_native::frame {

class SettlementOrder {
 public:
  using Settle = std::move_only_function<void(napi_env)>;

  std::uint64_t place() { return next_place_++; }
  void arrive(napi_env env, std::uint64_t place, Settle settle);

  // Settlements that arrived before their turn and wait for it.
  std::size_t held() const { return held_.size(); }

 private:
  std::uint64_t next_place_ = 0;
  std::uint64_t next_due_ = 0;
  std::map<std::uint64_t, Settle> held_;
};

}  // namespace ovra_client_vpn_gui_native::frame
