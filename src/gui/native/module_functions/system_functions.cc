/*
 * Thin wrappers over process facts and set-ups from the common library. The only logic of its own
 * is in read_third_party_notices, which checks the path before reading the file and gives "" when
 * either step fails.
 */
#include "gui/native/module_functions/system_functions.h"

#include <unistd.h>

#include <utility>

#include "common/crash_reporter.h"
#include "common/locale.h"
#include "common/log/log.h"
#include "common/metrics/catalogue.h"
#include "common/base/path_security.h"
#include "common/base/paths.h"
#include "common/base/system_info.h"
#include "common/base/text_file.h"
#include "gui/native/log_target.h"

namespace ovra_client_vpn_gui_native {

namespace {

namespace common = zorv_pellux_common;
namespace logging = zorv_pellux_common::logging;

}  // namespace

// The effective user id, so a process that gained root through set-user-id counts as admin.
bool is_admin() { return ::geteuid() == 0; }

std::string get_version() { return common::app_version::VERSION(); }

void init_locale(std::string_view code) { common::locale::init_locale(code); }

void init_crash_reporter() {
  common::crash_reporter::install_panic_hook("gui", common::metrics::MetricEvent::ApplicationCrashDetectedGui(),
                                              common::real_clock());
}

// Only supplies the bundle path; checking and reading happen in read_third_party_notices.
std::string get_third_party_notices() { return read_third_party_notices(common::paths::third_party_licenses_path()); }

std::string read_third_party_notices(const std::string& path) {
  // The path check runs before any read, so a refused path is never opened.
  if (auto checked = common::path_security::validate_path(path); !checked) {
    logging::error(kLogTarget, "Third-party licenses file failed path validation",
                   logging::field("error", checked.error()));
    return "";
  }
  auto content = common::text_file::read_utf8(path);
  // A read failure gives "" without logging, unlike the path check above.
  return content ? std::move(*content) : std::string();
}

}  // namespace ovra_client_vpn_gui_native
