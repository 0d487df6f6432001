// The preview's HTTP side: one page and a few calls that read and change a PreviewSession, start a
// whole-input run, and follow it.
#ifndef ORMELT_HOST_PREVIEW_PREVIEW_SERVER_H
#define ORMELT_HOST_PREVIEW_PREVIEW_SERVER_H

#include "host/preview/preview_access.h"
#include "host/preview/preview_settings.h"

namespace httplib {
class Server;
}
class PreviewSession;
class ExportJob;
class Frei0rPlugin;

// Adds the page and its calls to `server`. Every call to `session` holds one lock. A request must
// name the server in its Host header, carry the token when there is one (in the X-Ormelt-Token
// header, or as the "token" parameter), and carry the X-Ormelt-Request header when it changes
// anything. Throws HostError when `settings` listen beyond loopback without a token. `frei0r`,
// when given, adds the plug-in's panel: its description, the frame on screen keyed by it, and
// its command lines; it outlives the server.
void add_preview_routes(httplib::Server &server, PreviewSession &session, ExportJob &exports,
                        const PreviewSettings &settings, const Frei0rPlugin *frei0r = nullptr);

#endif
