// The control block's life: InitializeBackEnd (exported, zormigrate.h) makes it, ReleaseBackEnd
// gives it back.
#pragma once

#include "zormigrate.h"

namespace zormig {

// Logs off and disconnects the block's zorclient session and connection, wipes the two password
// fields (explicit_bzero), frees the lists the block holds and the block.
// The wizard's block lives as long as its process; tests and tools that are done with a block
// release it here. Null is ignored.
void ReleaseBackEnd(ControlBlock* cb);

// Wipes the two password fields.
void wipeSecrets(ControlBlock& cb);

}  // namespace zormig
