// The cores this process may run on.
#ifndef ORMELT_HOST_BASE_USABLE_CORES_H
#define ORMELT_HOST_BASE_USABLE_CORES_H

// At least 1; `taskset` and cgroups' CPU sets narrow it.
int usable_cores();

#endif
