// The JSON the preview page is sent, on nlohmann's library: keys stay in the order they are
// written, as the page's developer reads them in a reply.
#ifndef ORMELT_HOST_PREVIEW_JSON_H
#define ORMELT_HOST_PREVIEW_JSON_H

#include <nlohmann/json.hpp>

#include <string>

using Json = nlohmann::ordered_json;

// `value` as compact JSON text. Bytes that are not UTF-8 (a file name, say) become U+FFFD, as a
// browser would read them anyway, rather than failing the reply.
inline std::string json_text(const Json &value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

#endif
