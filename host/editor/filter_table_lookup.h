// Finds a loaded module's filter table through its one export.
#ifndef ORMELT_HOST_EDITOR_FILTER_TABLE_LOOKUP_H
#define ORMELT_HOST_EDITOR_FILTER_TABLE_LOOKUP_H

#include "host/editor/module_loader.h"
#include "interface/filter.h"

// Throws HostError when the module has no GetFilterTable or it returns no table.
const FILTER_DLL *filter_table_of(const LoadedModule &module);

#endif
