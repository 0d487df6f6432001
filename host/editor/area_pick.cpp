/*
 * Turns a box of the last processed frame into values for the filter's background colour and
 * colour difference track bars. pick_area checks that the filter has those bars and that the box
 * lies inside the frame. It then has the host count the box's colours into per-channel histograms
 * and reduces them with spread_of. area_key clamps the results to each bar's range before they are
 * set.
 */
#include "host/editor/area_pick.h"

#include <algorithm>

#include "host/base/host_error.h"
#include "host/editor/text_encoding.h"
#include "interface/settings_table.h"

std::string box_text(const PickBox &box) {
    return std::to_string(box.x) + "," + std::to_string(box.y) + "," + std::to_string(box.w) + "," +
           std::to_string(box.h);
}

bool filter_takes_area_picks(const FilterHost &host) {
    const auto &tracks = host.tracks();
    for (const TRACK_INDEX index :
         {TRACK_BG_R, TRACK_BG_G, TRACK_BG_B, TRACK_DIFF_R, TRACK_DIFF_G, TRACK_DIFF_B})
        if (size_t(index) >= tracks.size() ||
            tracks[size_t(index)].name != shift_jis_to_utf8(track_rows[index].name))
            return false;
    return true;
}

AreaKey area_key(const std::array<ChannelSpread, 3> &spread, const FilterHost &host) {
    AreaKey key;
    for (size_t c = 0; c < 3; ++c) {
        const ControlInfo &colour = host.tracks()[size_t(TRACK_BG_R) + c];
        const ControlInfo &width = host.tracks()[size_t(TRACK_DIFF_R) + c];
        // Clamped, because set_track throws for any value outside a bar's range.
        key.colour[c] = std::clamp(spread[c].median, colour.minimum, colour.maximum);
        key.width[c] = std::clamp(spread[c].tolerance(), width.minimum, width.maximum);
    }
    return key;
}

bool pick_area(FilterHost &host, const PickBox &box) {
    if (!filter_takes_area_picks(host))
        throw usage_error("the filter " + host.name() +
                          " has no background colour and colour difference track bars to set "
                          "from an area");
    if (box.w <= 0 || box.h <= 0)
        throw usage_error("area " + box_text(box) + " is empty: it needs a width and a height");
    const int frame_w = host.last_frame_w(), frame_h = host.last_frame_h();
    // Compared as w > frame_w - x, which cannot overflow as x + w could: in a 1920-wide frame, x
    // 1900 and w 30 give 30 > 20 and are refused. count_input_colours checks the box again against
    // the frame it kept.
    if (frame_w > 0 && (box.x < 0 || box.y < 0 || box.x >= frame_w || box.y >= frame_h ||
                        box.w > frame_w - box.x || box.h > frame_h - box.y))
        throw usage_error("area " + box_text(box) + " is not inside the frame (" +
                          std::to_string(frame_w) + "x" + std::to_string(frame_h) + ")");
    ChannelHistograms histograms;
    if (!host.count_input_colours(box.x, box.y, box.w, box.h, histograms)) return false;
    const AreaKey key = area_key(spread_of(histograms), host);
    // The red, green and blue bars sit at consecutive indices, so c steps through them; the values
    // were clamped in area_key, so no set_track here throws and leaves some channels set.
    for (size_t c = 0; c < 3; ++c) {
        host.set_track(int(TRACK_BG_R + int(c)), key.colour[c]);
        host.set_track(int(TRACK_DIFF_R + int(c)), key.width[c]);
    }
    return true;
}
