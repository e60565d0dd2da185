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
    // A qualifier is a schema, named exactly as the authorization id (case kept, as SetAuthId
    // takes it); the table's own name is folded by the server.
    const std::string_view name(table);
    const size_t dot = name.find('.');
    std::string text = "ANALYZE ";
    if (dot != std::string_view::npos) {
        text += '"';
        text += name.substr(0, dot);
        text += "\".";
        text += name.substr(dot + 1);
    } else {
        text += name;
    }
    return st.run(ca, text);
}
