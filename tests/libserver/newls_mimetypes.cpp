// A piece of the definition server (definitionserver.h): the MIME-type definition every new system
// holds, id 1 "application/octet-stream", in MIMETYPES (the layout of accesslists.cpp; written by
// ZORDEFMIMETYPE, read by ZORLISTMIMETYPE). The content classes that find no type of their own are
// mapped to it.
#include "definitionserver.h"

namespace zorls::newls {

namespace {

const Piece piece("mimetypes", [](Server& s, const Setup&) {
    seed(s, "MIMETYPES", {{1, 0, "application/octet-stream", Value(), Value(), Value(), "ENU", "Binary", "Binary data"}});
});

}  // namespace

}  // namespace zorls::newls
