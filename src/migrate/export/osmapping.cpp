#include "osmapping.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "migrate/del.h"
#include "migrate/export/items.h"
#include "migrate/export/parts.h"
#include "migrate/runtime/report.h"
#include "migrate/runtime/text.h"
#include "zorclient.h"

namespace zormig {

namespace {

constexpr size_t kMaxPath = 255;

// The server's name up to its first blank (the entry is cut in place), when it can name a
// directory: not empty, not "." or "..", printable ASCII without "/", terminated in its field.
bool cutServerName(ObjectServerRecord& server, std::string_view& name) {
    char* blank = static_cast<char*>(std::memchr(server.szName, ' ', sizeof server.szName));
    if (blank) *blank = '\0';
    name = fieldText(server.szName);
    return name.size() < sizeof server.szName && !name.empty() && name != "." && name != ".." &&
           std::all_of(name.begin(), name.end(), [](char c) { return c > 0x20 && c <= 0x7e && c != '/'; });
}

struct MappingFile {
    FILE* ObjectServerRecord::*handle;
    const char* suffix;
};
constexpr MappingFile kPartsFile{&ObjectServerRecord::pPartsFile, "OBJS.DEL"};
constexpr MappingFile kReplicasFile{&ObjectServerRecord::pReplicasFile, "REPLICAS.DEL"};

// ExportPath/<name>/<name><suffix> (the name as cut).
std::string mappingPath(const ControlBlock& cb, std::string_view name, const MappingFile& file) {
    std::string path(fieldText(cb.ExportPath));
    return path.append("/").append(name).append("/").append(name).append(file.suffix);
}

int32_t writeFailure(ControlBlock& cb, const std::string& path) {
    cb.ExtErrorCode = ZOR_MIGERR_WRITE_FILE;
    setMessage(cb, kTagUD, "Error writing to file. File Name: %s (%s, %d)\n", path, kTagUD.text, __LINE__);
    return ZOR_MIGERR_WRITE_FILE;
}

ObjectServerRecord* objectServer(ControlBlock& cb, int32_t code) {
    for (int32_t k = 0; cb.ObjectServerList && k < cb.NumObjectServers; ++k)
        if (cb.ObjectServerList[k].lCode == code) return &cb.ObjectServerList[k];
    return nullptr;
}

const _ZORRESOURCEMGR_STRUCT* resourceManager(const ControlBlock& cb, int32_t code) {
    for (int32_t k = 0; cb.ResMgrList && k < cb.NumResMgrs; ++k)
        if (cb.ResMgrList[k].sRMCode == code) return &cb.ResMgrList[k];
    return nullptr;
}

// One row for the part or replica r into the server's file; a text row (only parts) when `text`.
template <class Record>
int32_t writeMappingRow(ControlBlock& cb, const Record& r, const MappingFile& file, bool text, int32_t rootComp) {
    ObjectServerRecord* server = objectServer(cb, r.lOSCode);
    if (!server) {
        cb.ExtErrorCode = ZOR_MIGERR_WRITE_FILE;
        setMessage(cb, kTagUD, "Error writing the mapping row of %s: object server %ld is not in the list (%s %d)\n",
                   fieldText(r.szItemID), r.lOSCode);
        return ZOR_MIGERR_WRITE_FILE;
    }
    std::string_view name;
    const bool plain = cutServerName(*server, name);
    FILE*& handle = server->*file.handle;
    if (!handle) {
        const std::string path = mappingPath(cb, name, file);
        if (!plain || path.size() > kMaxPath || !(handle = std::fopen(path.c_str(), "w")))
            return openFailure(cb, path);
    }
    const _ZORRESOURCEMGR_STRUCT* rm = nullptr;
    if (text && !(rm = resourceManager(cb, r.lNewRMCode))) {
        cb.ExtErrorCode = ZOR_MIGERR_WRITE_FILE;
        setMessage(cb, kTagUD,
                   "Error writing the mapping row of %s: resource manager %ld is not in the list (%s %d)\n",
                   fieldText(r.szItemID), r.lNewRMCode);
        return ZOR_MIGERR_WRITE_FILE;
    }

    std::string line;
    del::Writer row(line);
    row.text(partObjectName(r.szItemID, r.szRepType, r.lPartNum, r.lVersionNum, false));
    row.text(partNewItemId(r.szItemID, r.lNewRepNum, r.lPartNum)).text(fieldText(r.szMimeType));
    if (rm) {
        row.number(1).number(rootComp).number(r.lVersionNum).text(fieldText(r.szChanged));
        row.text(fieldText(r.szCreated)).text(fieldText(cb.QV8AdminID)).text(fieldText(rm->szINetAddr));
        row.text(fieldText(rm->szRMAccessData)).text(fieldText(cb.QV8DBName)).number(rm->lPort);
    } else {
        row.number(0).number(0).number(r.lVersionNum).text(fieldText(r.szChanged)).text(fieldText(r.szCreated));
        row.text("X").text("X").text("X").text("X").number(0);
    }
    if (!row.endRow() || std::fwrite(line.data(), 1, line.size(), handle) != line.size())
        return writeFailure(cb, mappingPath(cb, name, file));
    return 0;
}

}  // namespace

int32_t WriteObjsRow(ControlBlock& cb, const PartRowRecord& part) {
    return writeMappingRow(cb, part, kPartsFile, (part.lPartFlags & 0x4000) != 0, part.lNewRootCompID);
}

int32_t WriteReplicasRow(ControlBlock& cb, const ReplicaRowRecord& replica) {
    return writeMappingRow(cb, replica, kReplicasFile, false, 0);
}

int32_t closeMappingFiles(ControlBlock& cb) {
    int32_t rc = 0;
    for (int32_t k = 0; cb.ObjectServerList && k < cb.NumObjectServers; ++k) {
        ObjectServerRecord& server = cb.ObjectServerList[k];
        for (const MappingFile* file : {&kPartsFile, &kReplicasFile}) {
            FILE*& handle = server.*file->handle;
            if (!handle) continue;
            const bool closed = std::fclose(handle) == 0;
            handle = nullptr;
            if (!closed && rc == 0) rc = writeFailure(cb, mappingPath(cb, fieldText(server.szName), *file));
        }
    }
    return rc;
}

}  // namespace zormig
