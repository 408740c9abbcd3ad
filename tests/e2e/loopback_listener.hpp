#pragma once

#include "base/unique_fd.hpp"

namespace korvane::e2e {

// A TCP listener on 127.0.0.1 at a free port that serves nobody: a
// connection that gets through waits in its backlog until Connections()
// counts it.
class LoopbackListener {
 public:
  // Throws when the listener cannot be set up.
  LoopbackListener();

  int Port() const { return port_; }

  // How many connections have reached the listener so far.
  int Connections();

 private:
  base::UniqueFd fd_;
  int port_ = 0;
  int accepted_ = 0;
};

}  // namespace korvane::e2e
