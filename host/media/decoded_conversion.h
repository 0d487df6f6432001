// Frames left as their decoder made them into the editor's pixels, on the calling thread alone:
// for a process that keys frames which another one read.
#ifndef ORMELT_HOST_MEDIA_DECODED_CONVERSION_H
#define ORMELT_HOST_MEDIA_DECODED_CONVERSION_H

#include <cstdint>
#include <functional>
#include <memory>

#include "host/base/decoded_planes.h"

// Whether every plane of a w x h frame laid out as `planes` say lies within its first `bytes`
// bytes, each row long enough for the format: for memory whose layout another process wrote.
bool planes_fit(const DecodedPlanes &planes, int w, int h, uint64_t bytes);

class DecodedConversion {
  public:
    DecodedConversion();
    ~DecodedConversion();
    DecodedConversion(const DecodedConversion &) = delete;
    DecodedConversion &operator=(const DecodedConversion &) = delete;

    // The w x h frame laid out in `memory` as `planes` say, into the editor's pixels (blue,
    // green, red; rows of 3 * w bytes), a row at a time: `take` gets each band of rows with the
    // number of its first row and how many it holds. False for a format this build cannot
    // convert.
    bool to_editor_rows(const DecodedPlanes &planes, const uint8_t *memory, int w, int h,
                        const std::function<void(const uint8_t *rows, int first, int count)> &take);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

#endif
