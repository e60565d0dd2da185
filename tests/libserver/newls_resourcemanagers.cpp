// The new library server's resource managers, as the migration finds them (a piece of the
// definition server, definitionserver.h), in the storage family's tables (storage.h):
//   - access types (NLSKEYWORDS class 15, ENU): 1 "http" (the storage family's seeded type, under
//     the name the new system gives it), 2 "nfs";
//   - resource managers (RESOURCEMGRS), all of domain 2, the domain the migration lists: the
//     storage family's 1 "RMLOCAL" over http with its RM user and password, 2 "RMARCHIVE" over
//     http, 3 "RMLOCAL" again over nfs (a name reached by two access types).
// Tests change the rows with storage::putResourceManager or Server::setTable after install().
#include "definitionserver.h"
#include "storage.h"

namespace zorls::newls {

namespace {

void install(Server& s, const Setup&) {
    using namespace storage;
    std::vector<Row> types = s.table(kKeywords);
    for (Row& k : types)
        if (k[0].integer() == kAccessTypeClass && k[1].integer() == 1) k[3] = "http";
    types.push_back({kAccessTypeClass, 2, "ENU", "nfs", "network file system"});
    s.setTable(kKeywords, std::move(types));

    ResourceManager local = seededResourceManager();
    local.domain = 2;
    putResourceManager(s, local);
    ResourceManager archive = local;
    archive.code = 2;
    archive.name = "RMARCHIVE";
    archive.port = 7501;
    archive.password = "archivesecret";
    putResourceManager(s, archive);
    ResourceManager files = local;
    files.code = 3;
    files.accessType = 2;
    files.accessData = "/mnt/objects";
    putResourceManager(s, files);
}

const Piece piece("resourcemanagers", install);

}  // namespace

}  // namespace zorls::newls
