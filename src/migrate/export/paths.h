// The paths of the user-data export: the export root (ExportPath), the data directory of the old
// library server below it (ExportPath/QV7DBName: every load file) and one directory per old object
// server (ExportPath/<server name>: its two mapping files).
//
//   std::string dir, path;
//   if (int rc = exportDataDir(cb, dir)) ...                       // EINVAL or ENAMETOOLONG
//   if (int rc = joinPath(path, dir, "ZORSTLINKS001001.DEL")) ...
//
// Paths join with "/". Every component joined on is a path component: not empty, printable ASCII
// (blank included), no "/", not "." or ".."; so a database or server name read from data or typed
// in the wizard can never lead out of the export root. A built path is at most 255 characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "migrate/records.h"
#include "zormigrate.h"

namespace zormig {

inline constexpr size_t kMaxExportPath = 255;

// Load files of the data directory with a fixed name; "ZORSTRI001001.DEL" (the reference rows) is
// shared by the parts step and the two work-position steps, "ZORUT00204001.DEL" (the work-node
// rows) by the two work-position steps.
inline constexpr char kItemsPartsFile[] = "ZORSTITEMSPARTS.DEL";
inline constexpr char kLinksFile[] = "ZORSTLINKS001001.DEL";
inline constexpr char kCheckedOutFile[] = "ZORSTCHECKEDOUT.DEL";
inline constexpr char kWorkNodeFile[] = "ZORUT00204001.DEL";
inline constexpr char kReferencesFile[] = "ZORSTRI001001.DEL";

// The longest name of a file in the data directory (the export message file of a class with the
// longest id), and the end of the longer of a server's two mapping files (after its name).
inline constexpr size_t kLongestDataFileName = sizeof "ZORSTITEMS-2147483648EXP.ERR" - 1;
inline constexpr char kServerFileSuffix[] = "REPLICAS.DEL";

// "ZORSTITEMS" + the old index-class id + ".DEL": the items file of one class.
std::string itemsFileName(int32_t classId);

bool isPathComponent(std::string_view name);

// path = dir + "/" + name: 0, EINVAL when name is not a path component, ENAMETOOLONG when the path
// would be longer than kMaxExportPath (path is set in both cases, for the message).
int joinPath(std::string& path, std::string_view dir, std::string_view name);

// ExportPath + "/" + QV7DBName, as joinPath; both fields are read up to their size. ENAMETOOLONG
// too when the directory leaves no room for the longest name of a file in it, so that a run
// refuses a path that is too long before it exports anything.
int exportDataDir(const ControlBlock& cb, std::string& dir);
// ExportPath + "/" + the server's name, as exportDataDir (with room for its mapping files). The
// name is taken as the entry holds it: cut it first (CutAtBlank); one that fills its field
// without a terminator is not a path component.
int objectServerDir(const ControlBlock& cb, const ObjectServerRecord& server, std::string& dir);

// Makes one directory (its parent must exist): 0 when it was made or is a directory already (a
// link to one too), else the errno of the failure (EEXIST: something else is in the way).
int makeDirectory(const std::string& path);

// Whether path names a regular file that can be opened for reading.
bool readableFile(const std::string& path);

// Replaces the first blank of `text`, if any, by the terminator, looking no further than its
// first `size` bytes or its terminator. A field is cut within its size:
//   CutAtBlank(server.szName);
void CutAtBlank(char* text, size_t size);
template <size_t N>
void CutAtBlank(char (&text)[N]) {
    CutAtBlank(text, N);
}

}  // namespace zormig
