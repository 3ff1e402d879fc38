// The agent's error: a chain of messages, the outermost context first and
// each underlying cause after it. Its text joins them with ": ", the form
// every log line, standard-error line and metric field of the agent shows.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace ovra_vpn_client_agent {

class ErrorChain {
 public:
  explicit ErrorChain(std::string message) { messages_.push_back(std::move(message)); }

  // The same error under an outer context.
  ErrorChain context(std::string outer) && {
    messages_.insert(messages_.begin(), std::move(outer));
    return std::move(*this);
  }

  const std::vector<std::string>& messages() const { return messages_; }

 private:
  std::vector<std::string> messages_;
};

// "outer: cause: root cause"
std::string to_string(const ErrorChain& error);
std::ostream& operator<<(std::ostream& os, const ErrorChain& error);

}  // namespace ovra_vpn_client_agent
