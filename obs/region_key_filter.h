// The OBS filter "Ormelt region key": an asynchronous video filter for sources that deliver frames
// to the CPU (video capture devices, media sources), keying each frame with an engine of its own.
//
// OBS calls filter_video on its video thread for every frame the parent source shows, and update
// on the interface thread when a property changes; the settings cross between the two under a
// lock, read once at the start of a frame. Frames of the formats obs/frame_formats.h takes come
// back as BGRA frames the filter owns and reuses (OBS's count of it never reaches 0, so OBS never
// frees it); the frame OBS handed in is released to its source. Frames of other formats pass
// through untouched. Storage is sized on the first frame and again only when the size changes.
#ifndef ORMELT_OBS_REGION_KEY_FILTER_H
#define ORMELT_OBS_REGION_KEY_FILTER_H

#include <obs-module.h>

// The filter's id, as scenes are saved with it.
#define ORMELT_OBS_FILTER_ID "ormelt_region_key_filter"

// Registers the filter with OBS; called from obs_module_load.
void register_region_key_filter();

// Frees the frames of removed filters that OBS may still have been drawing; called from
// obs_module_unload, when OBS draws no more.
void free_retired_frames();

#endif
