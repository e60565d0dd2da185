// The default handlers of ZORDEFINEUSER and ZORDEFINEGROUP (userdefs.cpp), for a server that
// answers some calls its own way and leaves the rest to them.
#pragma once

#include "libserver.h"

namespace zorls {

void defineUserProcedure(Call& c);
void defineGroupProcedure(Call& c);

}  // namespace zorls
