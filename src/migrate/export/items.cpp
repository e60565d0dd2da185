/*
 * Exports one old index class into load files over a single connection. The item file and the root
 * component file are each the result of one SELECT handed to the export utility, while multi-value
 * attributes are fetched row by row and written through del::Writer. ExportIndexClassItems opens
 * the connection, exportClass runs the stages in order, and endExport closes it with their
 * outcome. The helpers return 0 or a code, and the first code that is not 0 ends the class.
 * GeneratedKey supplies the keys from process-wide state, so the order of the draws decides which
 * row gets which key.
 */
#include "items.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "migrate/dbutil.h"
#include "migrate/del.h"
#include "migrate/export/key.h"
#include "migrate/export/paths.h"
#include "migrate/kinds/rootcomps.h"
#include "migrate/oldconnect.h"
#include "migrate/runtime/alloc.h"
#include "migrate/runtime/report.h"
#include "migrate/runtime/text.h"
#include "migrate/sql/c7/datamodel.h"
#include "migrate/sql/c7/userdata.h"
#include "migrate/sql/c7/views.h"
#include "migrate/sql/codes.h"
#include "migrate/sql/zorpmiqv.h"

namespace zormig {

namespace {

constexpr int32_t kItemNamelessClass = 6;  // its AVT table has no item names to migrate

// How a fetched value lies in its buffer (descriptor.h), by type without the null bit.
enum class HostForm { Varying, Terminated, Integer, Small, Double, Packed };

HostForm hostForm(int16_t type) {
    // Clearing the lowest bit makes 449 and 448 the same case. A type not listed here counts as
    // terminated text, so two different unlisted types have equal forms in putValue's comparison.
    switch (type & ~1) {
    case 448:
    case 456: return HostForm::Varying;
    case 496: return HostForm::Integer;
    case 500: return HostForm::Small;
    case 480: return HostForm::Double;
    case 484: return HostForm::Packed;
    default: return HostForm::Terminated;
    }
}

// The text of a fetched character column: a varying one by its length, bounded by its buffer;
// any other up to its terminator within the buffer.
std::string_view columnText(const sql::SqlColumn& col) {
    const auto* data = static_cast<const char*>(col.data);
    const size_t capacity = static_cast<size_t>(col.capacity);
    if (hostForm(col.type) == HostForm::Varying) {
        if (capacity < 2) return {};
        uint16_t length;
        std::memcpy(&length, data, sizeof length);
        // The first two bytes hold the length. With a capacity of 43, a stored length of 60 is
        // limited to 41, so the view stays inside the buffer. The view points into the column, so
        // it must be used before the next fetch or release.
        return {data + 2, std::min<size_t>(length, capacity - 2)};
    }
    return {data, strnlen(data, capacity)};
}

// Whether the attribute's value is written without quotes.
bool writtenBare(int16_t oldType) {
    switch (oldType & ~1) {
    case 480:
    case 484:
    case 496:
    case 500:
    // 392 is the one bare type that hostForm treats as text; putValue therefore writes its
    // characters through columnText without quotes.
    case 392: return true;
    default: return false;
    }
}

// The value field of one multi-value line: 0, or the code that fails the row.
int32_t putValue(del::Writer& out, int16_t oldType, const sql::SqlColumn& col) {
    const bool bare = writtenBare(oldType);
    // Null is settled before the type check, so a null passes even when the column has no buffer.
    // Character attributes get an empty quoted text instead of a null field.
    if (*col.indicator == -1) {
        if (bare)
            out.null();
        else
            out.text("");
        return 0;
    }
    if (*col.indicator > 0) return sql::kSqlTextTooLong;  // cut to its buffer: never a shortened value
    const HostForm form = hostForm(oldType);
    // The bytes are read by the attribute's recorded type but were fetched by the column's
    // described type. Both must have the same form, or the copies below would misread the buffer.
    if (!col.data || form != hostForm(col.type)) return sql::kSqlHostMismatch;
    switch (form) {
    case HostForm::Integer: {
        int32_t v;
        std::memcpy(&v, col.data, sizeof v);
        out.number(v);
        break;
    }
    case HostForm::Small: {
        int16_t v;
        std::memcpy(&v, col.data, sizeof v);
        out.number(v);
        break;
    }
    case HostForm::Double: {
        double v;
        std::memcpy(&v, col.data, sizeof v);
        out.number(v);
        break;
    }
    case HostForm::Packed:
        // For a packed column, length is not a byte count: it carries the precision and scale that
        // decimalText takes apart.
        out.bare(decimalText(static_cast<const unsigned char*>(col.data), col.length));
        break;
    default:
        if (bare)
            out.bare(columnText(col));
        else
            out.text(columnText(col));
        break;
    }
    return 0;
}

// The buffer of a described multi-value column, in bytes (0: none). Character columns are
// described in characters: each may take 4 bytes of the server's encoding.
int32_t bufferSize(const sql::SqlColumn& col) {
    // A described length of 40 gives 160 bytes: 161 with the terminator for a fixed column, 163
    // for a varying one, whose length prefix takes two. A negative length counts as 0.
    const int32_t chars = std::max<int32_t>(col.length, 0) * 4;
    switch (col.type & ~1) {
    case 384:
    case 388:
    case 392: return col.length + 1;
    case 452: return chars + 1;
    case 448:
    case 456:
    case 460: return chars + 3;
    case 480: return 8;
    case 484: return 256;
    case 496: return 11;
    case 500: return 6;
    // Size 0 leaves the column without a buffer, and putValue then refuses its first value that is
    // not null with kSqlHostMismatch.
    default: return 0;
    }
}

constexpr int32_t kItemIdBuffer = 17;

// Releases the column buffers only; the descriptor itself is a local of WriteMultiValueRows and
// must not be freed.
struct BufferRelease {
    void operator()(sql::SqlDescriptor* d) const { FreeSqlVarBuffer(d); }
};

int32_t writeFailure(ControlBlock& cb, const std::string& path) {
    cb.ExtErrorCode = ZOR_MIGERR_WRITE_FILE;
    setMessage(cb, kTagUD, "Error writing to file. File Name: %s (%s, %d)\n", path, kTagUD.text, __LINE__);
    return ZOR_MIGERR_WRITE_FILE;
}

int32_t exportClass(ControlBlock& cb, int32_t c) {
    std::string itemsFile, itemsMessages;
    if (int32_t rc = dataFilePath(cb, itemsFileName(c), itemsFile)) return rc;
    if (int32_t rc = dataFilePath(cb, format("ZORSTITEMS%dEXP.ERR", c), itemsMessages)) return rc;
    if (int32_t rc = exportSelect(cb, itemsSelect(c), itemsFile, itemsMessages)) return rc;

    // One draw serves the whole class, since the key goes into the root SELECT as a constant. It
    // comes before the draws for the multi-value rows.
    const int32_t key = GeneratedKey();
    int16_t count = 0;
    _ZORDEFINECOMPATTR_STRUCT* raw = nullptr;
    if (int32_t rc = GetRootCompAttrs(cb, c, &count, &raw)) return rc;
    // Takes over the attribute array, so each return below frees it.
    const std::unique_ptr<_ZORDEFINECOMPATTR_STRUCT, decltype(&std::free)> attrs(raw, &std::free);
    std::vector<int32_t> oldIds;
    for (int16_t k = 0; k < count; ++k) {
        // The root component lists new attribute ids, but the columns of the AVT table are named
        // by old ones. Each id is mapped back and kept in list order, because that order becomes
        // the column order of the load file.
        const int32_t newId = attrs.get()[k].lAttrID;
        int32_t oldId = 0;
        if (int32_t rc = GetOldAttrId(newId, &oldId)) {
            cb.ExtErrorCode = rc;
            setMessage(cb, kTagUD, "Error unmapping QV8 Attrid to QV8. QV8 Attr id: %d, SQL Code: %d (%s %d)\n", newId,
                       rc);
            return rc;
        }
        int16_t type = 0;
        if (int32_t rc = GetOldAttrType(oldId, &type)) {
            cb.ExtErrorCode = rc;
            setMessage(cb, kTagUD, "Error getting QV7 Attrtype. QV7 Attr id: %d, SQL Code: %d (%s %d)\n", oldId, rc);
            return rc;
        }
        oldIds.push_back(oldId);
    }
    const std::string root = rootSelect(key, fieldText(cb.QV8AdminID), c, oldIds, cb.MigItemNames != 0);

    int32_t itemType = 0, rootComp = 0;
    // Only the root component id is used here, to name the files: 1012 gives ZORUT01012001.DEL.
    if (int32_t rc = GetClassMapping(c, &itemType, &rootComp))
        return fail(cb, kTagUD, ZOR_MIGERR_MAP_INDEX_CLASS, rc)
            .message("Error Mapping QV7 Index Class. QV7 Index Class ID: %d, SQL Code: %d (%s %d)\n", c, rc);
    std::string rootFile, rootMessages;
    if (int32_t rc = dataFilePath(cb, format("ZORUT%05d001.DEL", rootComp), rootFile)) return rc;
    if (int32_t rc = dataFilePath(cb, format("ZORUT%05d001EXP.ERR", rootComp), rootMessages)) return rc;
    if (int32_t rc = exportSelect(cb, root, rootFile, rootMessages)) return rc;
    // Comes last and uses the same connection; a failure here leaves the two files above in place.
    return ExportMultiValueAttrs(cb, c);
}

}  // namespace

std::string itemsSelect(int32_t c) {
    // The commas and the closing clause are passed as arguments, so adding a column means adding
    // its argument at the same position. The joins are inner: an item yields a row only if its
    // access list code and its class have rows in the mapping tables.
    return format("SELECT ITEMID%s 1%s ITEMID%s 1%s ZORACLCODE%s SEMTYPE%s ZORITEMTYPEID%s ZORROOTCOMPID%s CHANGED%s 0 "
                  "FROM KOVITEMS, QV2ZORACLS, QV2ZORCLASSES,  QV2ZORROOTCOMPS WHERE INDXCLASCODE = %d AND "
                  "ACCESSLISTCODE = QVACLCODE AND INDXCLASCODE = QV2ZORCLASSES.QVINDEXCLASSID AND INDXCLASCODE = "
                  "QV2ZORROOTCOMPS.QVINDEXCLASSID %s",
                  ",", ",", ",", ",", ",", ",", ",", ",", ",", c, "FOR FETCH ONLY");
}

std::string rootSelect(int32_t key, std::string_view adminId, int32_t c, std::span<const int32_t> oldAttrIds,
                       bool itemNames) {
    // literalText prepares the id for use between the quotes of the statement, where it appears
    // twice.
    const std::string admin = literalText(adminId);
    std::string s = format("SELECT %ld%s KOVITEMS.ITEMID%s KOVITEMS.ITEMID%s 1%s ZORACLCODE%s SEMTYPE%s %s%s"
                           "KOVITEMS.ITEMID%s CREATED%s '%s'%s CHANGED%s '%s '",
                           key, ",", ",", ",", ",", ",", ",", "20990101", ",", ",", ",", admin, ",", ",", admin);
    // Old ids 3 and 12 append ", ATTRIBUTE00003, ATTRIBUTE00012". The item name, when wanted,
    // follows as the last column, so the attribute positions are the same with and without it.
    for (int32_t id : oldAttrIds) s += format("%s %s", ",", format("ATTRIBUTE%05d", id));
    if (itemNames && c != kItemNamelessClass)
        s += format("%s ITEMNAME  FROM KOVITEMS, QV2ZORACLS, AVT%05d WHERE KOVITEMS.ITEMID = AVT%05d.ITEMID AND "
                    "ACCESSLISTCODE = QVACLCODE %s",
                    ",", c, c, "FOR FETCH ONLY");
    else
        s += format(" FROM KOVITEMS, QV2ZORACLS, AVT%05d WHERE KOVITEMS.ITEMID = AVT%05d.ITEMID AND ACCESSLISTCODE = "
                    "QVACLCODE %s",
                    c, c, "FOR FETCH ONLY");
    return s;
}

std::string decimalText(const unsigned char* packed, int16_t describedLength) {
    const int p = sql::decimalPrecision(describedLength), s = sql::decimalScale(describedLength);
    // The sign is the low half of byte precision / 2. For precision 5 and scale 2, the bytes 12 34
    // 5D have it in the third byte, and D gives "-123.45".
    const unsigned sign = packed[p / 2] & 0x0f;
    std::string text(1, sign == 0x0b || sign == 0x0d ? '-' : '+');
    const unsigned char* byte = packed;
    for (int i = 0; i < p; ++i) {
        if (i == p - s) text += '.';
        unsigned digit;
        // The number of digits left tells which half of the byte comes next. With an even
        // precision the first digit is in the low half, so the unused high half of the first byte
        // is skipped: 01 23 4C with scale 0 gives "+1234.".
        if ((p - i) % 2 == 1) {
            digit = *byte >> 4;
        } else {
            digit = *byte & 0x0f;
            ++byte;
        }
        text += static_cast<char>('0' + digit);
    }
    if (s == 0) text += '.';
    return text;
}

int32_t endExport(ControlBlock& cb, int32_t rc) {
    if (rc != 0)
        RollbackAndDisconnect();
    else
        Disconnect();
    // Overwrites whatever the failing stage left in ExtErrorCode, so the field and the returned
    // code agree.
    cb.ExtErrorCode = rc;
    return rc;
}

int32_t openFailure(ControlBlock& cb, const std::string& path) {
    cb.ExtErrorCode = ZOR_MIGERR_CREATE_DIR;
    setMessage(cb, kTagUD, "Error opening file: %s (%s %d)\n", path);
    return ZOR_MIGERR_CREATE_DIR;
}

int32_t dataFilePath(ControlBlock& cb, std::string_view name, std::string& path) {
    std::string dir;
    const int inDir = exportDataDir(cb, dir);
    // joinPath runs even if the directory was refused, because openFailure puts the resulting path
    // into its message. Nothing is opened here.
    const int joined = joinPath(path, dir, name);
    return inDir == 0 && joined == 0 ? 0 : openFailure(cb, path);
}

int32_t exportSelect(ControlBlock& cb, const std::string& select, const std::string& dataFile,
                     const std::string& messageFile) {
    int32_t sqlcode = 0;
    const int32_t rc = ExportToFile(select.c_str(), dataFile.c_str(), messageFile.c_str(), 0, &sqlcode);
    cb.ExtErrorCode = rc;
    if (rc == 0) return 0;
    setMessage(cb, kTagUD, "Error exporting data.  Export File Name: %s, Error File Name: %s Export Select "
                           "Statement: %s Export Return Code: %d (%s %d)\n",
               dataFile, messageFile, select, rc);
    return rc;
}

int32_t AllocSqlVarBuffer(sql::SqlDescriptor* d) {
    // The descriptor must already be described, since the buffer size comes from the second
    // column's type. Its entries must hold no buffers yet, as their pointers are overwritten.
    if (!d || !d->column || d->allocated < 2) return sql::kSqlBadArgument;
    sql::SqlColumn& item = d->column[0];
    sql::SqlColumn& value = d->column[1];
    const int32_t valueSize = bufferSize(value);
    item.data = allocZeroed(kItemIdBuffer, 1);
    item.indicator = static_cast<int16_t*>(allocZeroed(1, sizeof(int16_t)));
    value.data = valueSize > 0 ? allocZeroed(static_cast<size_t>(valueSize), 1) : nullptr;
    value.indicator = static_cast<int16_t*>(allocZeroed(1, sizeof(int16_t)));
    // A value column of size 0 has no buffer by design and is not a memory failure. If any other
    // allocation failed, those that succeeded are released.
    if (!item.data || !item.indicator || (valueSize > 0 && !value.data) || !value.indicator) {
        FreeSqlVarBuffer(d);
        return ZOR_MIGERR_NO_MEMORY;
    }
    item.capacity = kItemIdBuffer;
    value.capacity = valueSize;
    return 0;
}

void FreeSqlVarBuffer(sql::SqlDescriptor* d) {
    if (!d || !d->column) return;
    for (int k = 0; k < 2 && k < d->allocated; ++k) {
        sql::SqlColumn& col = d->column[k];
        std::free(col.data);
        std::free(col.indicator);
        // Clearing the pointers makes a second call harmless.
        col.data = nullptr;
        col.indicator = nullptr;
        col.capacity = 0;
    }
}

int32_t WriteMultiValueRows(ControlBlock& cb, int32_t c, int32_t a, int16_t sqlType, int32_t childCompId) {
    std::string path;
    if (int32_t rc = dataFilePath(cb, format("ZORUT%05d001.DEL", childCompId), path)) return rc;
    del::Writer out;
    // The file is truncated before the query runs, so an attribute without values still gets an
    // empty load file.
    if (out.open(path, del::Mode::Truncate) != 0) return openFailure(cb, path);

    const std::string query = format("SELECT ITEMID, ATTRIBUTE%05d FROM MVT%05d%05d", a, c, a);
    sql::SqlColumn columns[2] = {};
    sql::SqlDescriptor d{.column = columns};
    // The first argument of FetchColumns selects the operation: 0 opens the cursor and describes
    // the columns, 1 fetches a row, 2 closes. After a successful open, each way out must close it.
    int32_t rc = FetchColumns(0, query.c_str(), 2, &d);
    if (rc != 0) {
        cb.ExtErrorCode = rc;
        setMessage(cb, kTagUD, "Error Opening fetch columns cursor Query Text: %s, SQL Code: %d (%s %d)\n", query, rc);
        return rc;
    }
    if ((rc = AllocSqlVarBuffer(&d)) != 0) {
        FetchColumns(2, nullptr, 0, &d);
        cb.ExtErrorCode = rc;
        setMessage(cb, kTagUD, "Error Allocating memory (%s %d)\n");
        return rc;
    }
    const std::unique_ptr<sql::SqlDescriptor, BufferRelease> buffers(&d);
    int64_t n = 0;
    while ((rc = FetchColumns(1, nullptr, 0, &d)) == 0) {
        // An item id must be present and whole, as it ties the line to its item: -1 means null,
        // and any other value but 0 is treated as a cut id.
        if (*columns[0].indicator != 0) {
            rc = *columns[0].indicator == -1 ? sql::kSqlNullWithoutIndicator : sql::kSqlTextTooLong;
            break;
        }
        const std::string_view item = columnText(columns[0]);
        // Child component 1013 and row 7 give "010130000000007". The row number restarts at 0 for
        // each file, and the component prefix keeps ids of different components apart.
        const std::string componentId = format("%05d%010ld", childCompId, n);
        out.number(GeneratedKey()).text(componentId).text(item).number(1).text(item).text(componentId).text(item);
        if ((rc = putValue(out, sqlType, columns[1])) != 0) break;
        if (!out.endRow()) {
            FetchColumns(2, nullptr, 0, &d);
            return writeFailure(cb, path);
        }
        ++n;
    }
    FetchColumns(2, nullptr, 0, &d);
    // 100 means the rows ran out and is the only good end. The codes set inside the loop arrive
    // here too and fail the file.
    if (rc != 100) {
        out.close();
        cb.ExtErrorCode = rc;
        setMessage(cb, kTagUD, "Error fetching mva rows Query Text: %s, SQL Code: %d (%s %d)\n", query, rc);
        return rc;
    }
    // The result of closing counts as well, so success is reported only once the file has closed
    // without error.
    if (!out.close()) return writeFailure(cb, path);
    cb.ExtErrorCode = 0;
    return 0;
}

int32_t ExportMultiValueAttrs(ControlBlock& cb, int32_t c) {
    int32_t attr = 0, itemType = 0, rootComp = 0, childComp = 0;
    int16_t type = 0, flags = 0;
    int32_t rc = MultiValueCursor(0, c, &attr, &type, &flags, &itemType, &rootComp, &childComp);
    if (rc != 0) {
        cb.ExtErrorCode = rc;
        setMessage(cb, kTagUD, "Error Opening fetch mva cursor QV7 IndexClass id: %d, SQL Code: %d (%s %d)\n", c, rc);
        return rc;
    }
    while ((rc = MultiValueCursor(1, c, &attr, &type, &flags, &itemType, &rootComp, &childComp)) == 0) {
        // This cursor stays open while WriteMultiValueRows runs its own through FetchColumns. On
        // failure the message is already set there, so this only closes the cursor and passes the
        // code on.
        if (int32_t written = WriteMultiValueRows(cb, c, attr, type, childComp)) {
            MultiValueCursor(2, c, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            return written;
        }
    }
    MultiValueCursor(2, c, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // A class without multi-value attributes gets 100 on the first fetch and succeeds without
    // writing a file.
    if (rc != 100) {
        cb.ExtErrorCode = rc;
        setMessage(cb, kTagUD, "Error fetching mva cursor QV7 IndexClass id: %d, SQL Code: %d (%s %d)\n", c, rc);
        return rc;
    }
    cb.ExtErrorCode = 0;
    return 0;
}

int32_t ExportIndexClassItems(ControlBlock& cb, int32_t c) {
    // A failed connect returns directly, without endExport, as there is no connection to end.
    if (int32_t rc = ConnectOldLibraryServer(cb, kTagUD)) return rc;
    return endExport(cb, exportClass(cb, c));
}

}  // namespace zormig
