#include "core/utils/memory_release.h"

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (its header is not installed with GCC).
extern "C" void __sanitizer_purge_allocator();
#endif

namespace pelora {

void returnFreedMemoryToSystem() {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator replaces malloc and keeps freed blocks in its quarantine.
    __sanitizer_purge_allocator();
#else
    malloc_trim(0);
#endif
}

}  // namespace pelora
