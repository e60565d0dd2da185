// The mapping rows of the old object servers (written during the parts step of the user-data
// export): per entry of ObjectServerList, in ExportPath/<name>/ with the name cut at its first
// blank (in the entry itself),
//
//   <name>OBJS.DEL       a row per part stored on that server      (WriteObjsRow)
//   <name>REPLICAS.DEL   a row per replica stored on that server   (WriteReplicasRow)
//
// each pairing the old object name with the new item id, MIME type, version and time stamps, and
// for a text-searchable part (flag 0x4000) what the new system needs to index its text: its root
// component, the resource manager's address and access data, the new database and the port.
// Replica rows are never text rows. The files are opened when their first row comes, their
// handles kept in the list entry; closeMappingFiles() closes and clears them. A step that wrote all
// its rows opens the files no row came for (openRemainingMappingFiles), so every server has its
// pair: the object server's load reads both, and an empty file replaces one left by an earlier
// export.
//
// Results: 0; 22071 (the file cannot be opened, or the server's name is no plain path
// component); 22096 (a row cannot be written, or the row's object server is not in
// ObjectServerList, or a text part's resource manager is not in ResMgrList: its mapping would be
// lost). On a failure ExtErrorCode and ErrorMessage say which.
#pragma once

#include <cstdint>

#include "migrate/records.h"
#include "zormigrate.h"

namespace zormig {

int32_t WriteObjsRow(ControlBlock& cb, const PartRowRecord& part);
int32_t WriteReplicasRow(ControlBlock& cb, const ReplicaRowRecord& replica);
// Opens (empty) every mapping file of the list that no row opened: 0, or 22071.
int32_t openRemainingMappingFiles(ControlBlock& cb);
// Closes and clears every mapping file of the list: 0, or 22096 for the first that could not be
// written out.
int32_t closeMappingFiles(ControlBlock& cb);

}  // namespace zormig
