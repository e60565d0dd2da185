// xanRunStats: the server's statistics of one table.
#include <string>

#include "migrate/sql/codes.h"
#include "tools.h"
#include "xanutil.h"

using namespace zormig::sql;

int32_t xanRunStats(const char* table, int16_t indexCount, const char* const* indexes, char statisticsOption,
                    char shareLevel, Sqlca* sqlca) {
    if (!sqlca) return kSqlBadArgument;
    Sqlca& ca = *sqlca;
    if (!table) return setRefusal(ca, kSqlBadArgument);
    if (indexCount != 0 || indexes || statisticsOption != kXanStatsAll || shareLevel != kXanShareReference)
        return setRefusal(ca, kXanOptionUnsupported);
    if (!xan::isTableName(table)) return setRefusal(ca, kXanBadTableName);
    xan::Statement st;
    if (int32_t code = st.allocate(ca)) return code;
    return st.run(ca, "ANALYZE " + std::string(table));
}
