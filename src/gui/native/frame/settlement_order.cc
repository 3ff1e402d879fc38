#include "gui/native/frame/settlement_order.h"

#include <utility>

namespace ovra_client_vpn_gui_native::frame {

void SettlementOrder::arrive(napi_env env, std::uint64_t place, Settle settle) {
  if (place != next_due_) {
    held_.emplace(place, std::move(settle));
    return;
  }
  ++next_due_;
  settle(env);
  while (!held_.empty() && held_.begin()->first == next_due_) {
    // Out of the map before it runs, so the map stays whole whatever it does.
    auto due = held_.extract(held_.begin());
    ++next_due_;
    due.mapped()(env);
  }
}

}  // namespace ovra_client_vpn_gui_native::frame
