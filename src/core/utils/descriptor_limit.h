#pragma once

namespace pelora {

// Raises this process's soft limit of open descriptors to its hard limit (the usual soft
// limit of 1024 is low for a server); returns the soft limit in force afterwards.
long raiseDescriptorLimitToHardLimit();

}  // namespace pelora
