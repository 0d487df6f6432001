// A file name's extension, which chooses how the media layer reads or writes it.
#ifndef ORMELT_HOST_MEDIA_EXTENSION_H
#define ORMELT_HOST_MEDIA_EXTENSION_H

#include <cctype>
#include <filesystem>
#include <string>

// The name in lower case, from the last dot on.
inline std::string lower_extension(const std::string &path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char &c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

#endif
