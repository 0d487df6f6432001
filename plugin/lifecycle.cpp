#include "plugin/lifecycle.h"

#include "keying/working_storage.h"
#include "plugin/module_engine.h"

BOOL func_exit(FILTER *) {
    release_working_storage(&module_engine);
    return TRUE;
}

#ifdef _WIN32
// The module does no work of its own at load or unload.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
#endif
