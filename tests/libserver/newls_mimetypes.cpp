// A piece of the definition server (definitionserver.h): the MIME-type definition every new system
// holds, id 1 "application/octet-stream", in MIMETYPES (the layout of accesslists.cpp; written by
// ZORDEFMIMETYPE, read by ZORLISTMIMETYPE), and the new system's rule that a type is defined once
// (in whatever case of letters: an add of a known type is the duplicate key). The content classes
// that find no type of their own are mapped to type 1.
#include "definitionserver.h"

namespace zorls::newls {

namespace {

const Piece piece("mimetypes", [](Server& s, const Setup&) {
    seed(s, "MIMETYPES", {{1, 0, "application/octet-stream", Value(), Value(), Value(), "ENU", "Binary", "Binary data"}});
    seed(s, "SERVERRULES", {{"MIMETYPE UNIQUE"}});
});

}  // namespace

}  // namespace zorls::newls
