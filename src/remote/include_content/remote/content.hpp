#pragma once
// The producers of the remote server's feeds in the application: the
// "remote-media" thread on the shell's media sessions, now playing and the
// lighting bridge.
#include "app/handle.hpp"
#include "remote/service.hpp"

namespace qm::remote {

Content content_producers(AppHandle& app);

}  // namespace qm::remote
