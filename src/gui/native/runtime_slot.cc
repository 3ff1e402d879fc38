#include "gui/native/runtime_slot.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace ovra_client_vpn_gui_native::runtime_slot {
namespace {

using zorv_pellux_common::runtime::Runtime;

// Process-wide on purpose: one runtime serves every environment. Never
// destroyed, since a Worker's hook may run while the process exits.
struct Slot {
  std::shared_mutex lock;
  std::shared_ptr<Runtime> runtime;
  std::atomic<std::size_t> environments{0};
};

Slot& slot() {
  static Slot* s = new Slot();
  return *s;
}

// `token` is one attach's own key: Node-API refuses a hook added twice with
// the same argument, and an environment may load the add-on more than once.
void detach(void* token) {
  delete static_cast<char*>(token);
  Slot& s = slot();
  std::shared_ptr<Runtime> ending;
  {
    std::unique_lock write(s.lock);
    if (s.environments.fetch_sub(1) != 1) return;
    ending = std::move(s.runtime);
  }
  if (ending) ending->shutdown();
}

}  // namespace

std::expected<void, std::string> attach(napi_env env) {
  Slot& s = slot();
  {
    std::unique_lock write(s.lock);
    if (!s.runtime) {
      s.runtime = zorv_pellux_common::runtime::process_runtime();
      if (!s.runtime) return std::unexpected(std::string("Failed to create the asynchronous runtime"));
    }
    s.environments.fetch_add(1);
  }
  char* token = new char();
  if (napi_add_env_cleanup_hook(env, &detach, token) != napi_ok) {
    detach(token);
    return std::unexpected(std::string("Failed to add the environment clean-up hook"));
  }
  return {};
}

std::shared_ptr<Runtime> current() {
  Slot& s = slot();
  std::shared_lock read(s.lock);
  return s.runtime;
}

}  // namespace ovra_client_vpn_gui_native::runtime_slot
