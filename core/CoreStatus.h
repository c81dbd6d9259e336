// The core's own result of work that can fail. The host binding turns it into
// the host's error codes; the core itself knows no host.
#pragma once

enum class CoreStatus {
  Ok,
  OutOfMemory,  // an array the work needs cannot be had
};
