/*
 * Drives the update framework through the ObjcRuntime abstraction, so the same code runs against
 * either runtime. start stores the feed URL in the process-wide FEED_URL, gets the framework's
 * shared updater, creates an instance of a delegate class registered on first use, configures the
 * updater and asks it for a background check. The delegate is a set of plain functions bound as
 * methods: the framework calls them, and they read FEED_URL, set INSTALLING_UPDATE and log each
 * event.
 */
#include "updater/platform/sparkle_updater.h"

#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "common/crash_reporter.h"
#include "common/log/log.h"
#include "common/base/text.h"

namespace zorv_pellux_client_updater::platform {

namespace logging = zorv_pellux_common::logging;

FeedUrl& FEED_URL = *new FeedUrl;  // never destroyed: the delegate may ask during exit
// Starts false; only will_install_update stores to it, and it stores true.
std::atomic<bool> INSTALLING_UPDATE{false};

std::string to_string(const PlatformUpdaterError& error) {
  switch (error.kind) {
    case PlatformUpdaterError::Kind::Unavailable:
      return "native updater framework unavailable on this build/platform";
    case PlatformUpdaterError::Kind::StartFailed:
      return "native updater failed to start: " + error.text;
  }
  // Neither enum kind reaches this line; only a value outside the enum would, and it answers
  // empty.
  return {};
}

std::ostream& operator<<(std::ostream& out, const PlatformUpdaterError& error) { return out << to_string(error); }

void record_event(std::string_view event) {
  logging::info(kDriverLogTarget, "Sparkle updater delegate event", logging::field("event", event));
}

// Both nil and a string with no UTF-8 form answer nothing, and callers then log an empty suffix
// through value_or.
std::optional<std::string> ns_string_to_text(Id string) {
  if (string == nullptr) return std::nullopt;
  const char* utf8 = objc_runtime().utf8_of_string(string);
  if (utf8 == nullptr) return std::nullopt;
  return zorv_pellux_common::text::utf8_lossy(utf8);
}

namespace {

ObjcRuntime& rt() { return objc_runtime(); }

// The delegate's methods. They are called by the framework, so nothing may
// escape them: noexcept turns any failure into the end of the process.

Id feed_url_string_for_updater(Id, Sel, Id) noexcept {
  // The URL is copied under the lock, and the lock is released before calling into the runtime,
  // which takes its own lock.
  std::optional<std::string> url;
  {
    std::lock_guard lock(FEED_URL.mu);
    url = FEED_URL.value;
  }
  // When no start has set a URL yet, the answer is nil.
  if (!url) return nullptr;
  // A C string cannot carry a NUL; such a URL is answered as empty.
  if (url->find('\0') != std::string::npos) return rt().string_from_utf8("");
  return rt().string_from_utf8(url->c_str());
}

void did_find_valid_update(Id, Sel, Id, Id item) noexcept {
  // Sending to a nil item answers nil, so the event is logged with an empty version, as
  // "did-find-valid-update:".
  Id version = rt().send_returning_object(item, rt().register_selector("displayVersionString"));
  record_event("did-find-valid-update:" + ns_string_to_text(version).value_or(""));
}

void did_not_find_update(Id, Sel, Id) noexcept { record_event("did-not-find-update"); }

void will_install_update(Id, Sel, Id, Id) noexcept {
  // The flag is stored before the event is logged, so a log sink that reads it already sees true.
  INSTALLING_UPDATE.store(true);
  record_event("will-install-update");
}

void did_abort_with_error(Id, Sel, Id, Id error) noexcept {
  // A nil error, or a description with no text, logs just "did-abort:".
  Id description = rt().send_returning_object(error, rt().register_selector("localizedDescription"));
  record_event("did-abort:" + ns_string_to_text(description).value_or(""));
}

struct DelegateMethod {
  const char* selector;
  Imp imp;
  const char* types;
};

template <class F>
Imp imp_of(F* f) {
  return reinterpret_cast<Imp>(f);
}

Class register_delegate_class() {
  Class superclass = rt().get_class("NSObject");
  Class cls = rt().allocate_class_pair(superclass, "PelluxUpdaterDelegate", 0);
  // A class of this name that already exists, registered or not, makes allocation fail, and the
  // process ends.
  if (cls == nullptr) zorv_pellux_common::crash_reporter::panic("failed to allocate PelluxUpdaterDelegate class");
  // Each encoding must match how the framework sends that selector. "@@:@" returns an object and
  // takes the updater; "v@:@@" returns nothing and takes the updater plus one object.
  const DelegateMethod methods[] = {
      {"feedURLStringForUpdater:", imp_of(&feed_url_string_for_updater), "@@:@"},
      {"updater:didFindValidUpdate:", imp_of(&did_find_valid_update), "v@:@@"},
      {"updaterDidNotFindUpdate:", imp_of(&did_not_find_update), "v@:@"},
      {"updater:willInstallUpdate:", imp_of(&will_install_update), "v@:@@"},
      {"updater:didAbortWithError:", imp_of(&did_abort_with_error), "v@:@@"},
  };
  for (const auto& m : methods) {
    if (!rt().add_method(cls, rt().register_selector(m.selector), m.imp, m.types)) {
      zorv_pellux_common::crash_reporter::panic(fmt::format("class_addMethod failed for {}", m.selector));
    }
  }
  // Registration comes after every method is added, and get_class finds the class only from here
  // on.
  rt().register_class_pair(cls);
  return cls;
}

// Registered once per process, by the first start that gets this far.
Class DELEGATE_CLASS() {
  // Initialized on the first call, once, even when several threads call at the same moment.
  static Class cls = register_delegate_class();
  return cls;
}

}  // namespace

std::expected<void, PlatformUpdaterError> SparkleUpdater::start(std::string_view appcast_url,
                                                                std::string_view expected_ed25519_key) {
  logging::debug(kDriverLogTarget, "Starting Sparkle updater (SUPublicEDKey must match in Info.plist)",
                 logging::field("expected_ed25519_key", expected_ed25519_key));

  // A missing framework class fails before anything changes, FEED_URL included.
  Class updater_class = rt().get_class("SUUpdater");
  if (updater_class == nullptr) {
    return std::unexpected(PlatformUpdaterError::StartFailed("SUUpdater class not found — is Sparkle.framework linked?"));
  }
  {
    // FEED_URL is replaced before sharedUpdater is sent, so it is already replaced when the shared
    // updater turns out to be nil.
    std::lock_guard lock(FEED_URL.mu);
    FEED_URL.value = std::string(appcast_url);
  }
  Id updater = rt().send_returning_object(as_id(updater_class), rt().register_selector("sharedUpdater"));
  if (updater == nullptr) {
    return std::unexpected(PlatformUpdaterError::StartFailed("SUUpdater sharedUpdater returned nil"));
  }

  // The delegate class is first needed only after a shared updater has been obtained, so a start
  // that fails earlier does not register it.
  Class delegate_class = DELEGATE_CLASS();
  // alloc is a class method sent to the class object and init an instance method, so each start
  // makes a new delegate.
  Id allocated = rt().send_returning_object(as_id(delegate_class), rt().register_selector("alloc"));
  Id delegate = rt().send_returning_object(allocated, rt().register_selector("init"));

  // The delegate is set before checks are switched on and the background check is requested, so
  // that check already answers through this delegate.
  rt().send_with_object(updater, rt().register_selector("setDelegate:"), delegate);
  rt().send_with_bool(updater, rt().register_selector("setAutomaticallyChecksForUpdates:"), true);
  if (std::getenv("PELLUX_UPDATE_AUTO_DOWNLOAD") != nullptr) {
    rt().send_with_bool(updater, rt().register_selector("setAutomaticallyDownloadsUpdates:"), true);
  }
  rt().send(updater, rt().register_selector("checkForUpdatesInBackground"));

  {
    // Both fields are stored only after every message has been sent, so a failed start leaves them
    // empty.
    std::lock_guard lock(updater_mu_);
    updater_ = updater;
  }
  {
    std::lock_guard lock(delegate_mu_);
    delegate_ = delegate;
  }
  logging::info(kDriverLogTarget, "Sparkle updater started", logging::field("appcast_url", appcast_url));
  return {};
}

std::optional<Id> SparkleUpdater::updater() const {
  std::lock_guard lock(updater_mu_);
  return updater_;
}

std::optional<Id> SparkleUpdater::delegate() const {
  std::lock_guard lock(delegate_mu_);
  return delegate_;
}

}  // namespace zorv_pellux_client_updater::platform
