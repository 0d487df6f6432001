/*
 * Looks up the module's filter-table export and calls it. A missing export or a null table becomes
 * a HostError naming the module's path, so a caller never receives a null table.
 */
#include "host/editor/filter_table_lookup.h"

#include "host/base/host_error.h"

const FILTER_DLL *filter_table_of(const LoadedModule &module) {
    auto get_table =
        reinterpret_cast<GET_FILTER_TABLE_FUNC>(module.symbol(FILTER_TABLE_EXPORT_NAME));
    if (!get_table)
        throw HostError("'" + module.path() + "' is not a filter module: it has no " +
                        FILTER_TABLE_EXPORT_NAME);
    const FILTER_DLL *table = get_table();
    if (!table)
        throw HostError("'" + module.path() + "': " + FILTER_TABLE_EXPORT_NAME +
                        " returned no table");
    return table;
}
