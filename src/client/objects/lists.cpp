#include "objects/lists.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace zor {

namespace {

// The rows of one result set as the flow reads them: bound scratch columns, collected records.
class RowCollector {
public:
    RowCollector(Call& call, const ListSpec& spec) : call_(call), spec_(spec) {
        size_t total = 0;
        offsets_.reserve(spec.columns.size());
        for (const ListColumn& c : spec.columns) {
            offsets_.push_back(total);
            total += (c.buffer + 7) / 8 * 8;
        }
        scratch_.assign(total, 0);
        indicators_.assign(spec.columns.size(), 0);
    }

    int32_t bind() {
        for (size_t i = 0; i < spec_.columns.size(); ++i) {
            const ListColumn& c = spec_.columns[i];
            if (call_.bindCol(c.column, c.cType, scratch_.data() + offsets_[i], static_cast<SQLLEN>(c.buffer),
                              &indicators_[i]) != 0)
                return call_.rc()->lRC;
        }
        return 0;
    }

    // Fetches every row into a record; returns lRC (7015 for a failed fetch, 7000 without memory).
    int32_t fetchAll(ListSteps& steps) {
        const size_t rowSize = static_cast<size_t>(spec_.list.rowSize);
        for (;;) {
            std::memset(scratch_.data(), 0, scratch_.size());
            const SQLRETURN f = call_.fetch();
            if (f == SQL_NO_DATA) return 0;
            if (f != SQL_SUCCESS) return call_.rc()->lRC;
            if ((count_ + 1) * rowSize > static_cast<size_t>(INT32_MAX)) return call_.rc()->lRC = ZOR_RC_NO_MEMORY;
            records_.resize((count_ + 1) * rowSize);  // zero-filled
            unsigned char* record = records_.data() + count_ * rowSize;
            const int32_t stamp = spec_.list.type;
            std::memcpy(record, &stamp, sizeof stamp);
            const FetchedRow fetched(spec_.columns, scratch_.data(), offsets_.data(), indicators_.data());
            fill(record, fetched);
            steps.complete(record, fetched);
            ++count_;
            if (call_.traceOn(ZOR_TRACE_DATA)) steps.traceRow(call_, record);
        }
    }

    size_t count() const { return count_; }

    // The records in one block of exactly their size; false without memory.
    bool handOut(ListRows& out) {
        if (count_ == 0) return true;
        void* block = std::malloc(records_.size());
        if (block == nullptr) return false;
        std::memcpy(block, records_.data(), records_.size());
        out.rows = block;
        out.count = static_cast<int32_t>(count_);
        wipe();
        return true;
    }

    ~RowCollector() { wipe(); }

private:
    void fill(unsigned char* record, const FetchedRow& fetched) const {
        for (const ListColumn& c : spec_.columns) {
            if (c.field == kNotKept) continue;
            const unsigned char* v = fetched.bytes(c.column);
            if (v == nullptr) continue;  // NULL: the field stays zero
            size_t n = c.width;
            if (c.cType == SQL_C_CHAR) n = strnlen(reinterpret_cast<const char*>(v), std::min(c.buffer, c.width - 1));
            std::memcpy(record + c.field, v, n);
        }
    }
    // Rows may hold passwords: nothing of them stays behind in memory of the call's own.
    void wipe() {
        if (!records_.empty()) explicit_bzero(records_.data(), records_.size());
        explicit_bzero(scratch_.data(), scratch_.size());
        records_.clear();
        count_ = 0;
    }

    Call& call_;
    const ListSpec& spec_;
    std::vector<size_t> offsets_;
    std::vector<unsigned char> scratch_;
    std::vector<SQLLEN> indicators_;
    std::vector<unsigned char> records_;
    size_t count_ = 0;
};

int32_t fetchRows(const ListSpec& spec, ListSteps& steps, Call& call, ListRows& out) {
    _ZORRC_STRUCT* rc = call.rc();
    call.bindCommon();
    steps.bind(call);
    if (rc->lRC != 0) return rc->lRC;
    if (call.execute(spec.callText) != 0) return rc->lRC;  // rolled back

    RowCollector rows(call, spec);
    if (rows.bind() != 0) {
        call.rollback();
        return rc->lRC;
    }
    if (spec.fetchTitle && call.traceOn(ZOR_TRACE_DATA)) call.trace(spec.fetchTitle);
    // A failed fetch, or rows that cannot be kept, release what was read and roll back.
    if (rows.fetchAll(steps) != 0) {
        call.rollback();
        return rc->lRC;
    }
    if (spec.closeChecked) {
        const SQLRETURN r = SQLCloseCursor(call.statement());
        if (!sqlOk(r)) {
            call.sqlFailure("SQLCloseCursor", SqlFailure::Step, r, __LINE__);
            call.rollback();
            return rc->lRC;
        }
    } else {
        call.closeCursor();
    }
    // A list whose commit failed hands nothing back.
    if (call.commit() != 0) return rc->lRC;
    if (rows.count() == 0) {
        if (spec.noRowAlways || call.traceOn(ZOR_TRACE_FLOW)) call.trace(spec.noRowText);
        return rc->lRC = ZOR_RC_INVALID_PARAMETER;
    }
    if (!rows.handOut(out)) return rc->lRC = ZOR_RC_NO_MEMORY;
    return 0;
}

}  // namespace

const unsigned char* FetchedRow::bytes(SQLUSMALLINT column) const {
    for (size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].column == column) return indicators_[i] == SQL_NULL_DATA ? nullptr : scratch_ + offsets_[i];
    return nullptr;
}

size_t FetchedRow::length(SQLUSMALLINT column) const {
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (columns_[i].column != column) continue;
        if (indicators_[i] < 0) return 0;
        return std::min(static_cast<size_t>(indicators_[i]), columns_[i].buffer);
    }
    return 0;
}

bool listLanguage(Call& call, const char* given, char (&language)[4]) {
    std::memset(language, 0, sizeof language);
    if (CheckPointer(given, 1) || given[0] == '\0') {
        const char* own = call.session()->szLanguage;
        std::memcpy(language, own, strnlen(own, 3));
        return true;
    }
    if (strnlen(given, 4) != 3) {
        call.trace("Invalid length to language code");
        call.rc()->lRC = ZOR_RC_INVALID_PARAMETER;
        return false;
    }
    std::memcpy(language, given, 3);
    return true;
}

int32_t runList(const ListSpec& spec, ListSteps& steps, void* hConnection, void* hSession, _ZORRC_STRUCT* pRC) {
    try {
        Call call(spec.function, hConnection, hSession, pRC);
        if (call.check()) return call.check();
        SQLRETURN prep = call.prepare(spec.procedure, spec.markers);
        if (!sqlOk(prep)) return prep;
        if (!steps.check(call)) return pRC->lRC;
        const ListFetch fetch = [&](ListRows& out) { return fetchRows(spec, steps, call, out); };
        try {
            if (steps.hasFilter)
                return cachedList(call, spec.list, steps.id, steps.language, {lf::number(steps.filter)}, fetch);
            return cachedList(call, spec.list, steps.id, steps.language, {}, fetch);
        } catch (const std::bad_alloc&) {
            // Only reading the rows allocates: the cursor may be open, the transaction is.
            pRC->lRC = ZOR_RC_NO_MEMORY;
            pRC->pParam1 = nullptr;
            pRC->lParam1 = 0;
            call.rollback();
            return pRC->lRC;
        }
    } catch (const std::bad_alloc&) {
        pRC->lRC = ZOR_RC_NO_MEMORY;
        return pRC->lRC;
    }
}

}  // namespace zor
