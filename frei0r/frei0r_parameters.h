// The frei0r filter's parameters: what hosts see (names, types, explanations, values in 0..1) and
// the keyer's settings they map to.
#ifndef ORMELT_FREI0R_FREI0R_PARAMETERS_H
#define ORMELT_FREI0R_FREI0R_PARAMETERS_H

#include "rgba_keying/key_settings.h"

// Debian's header declares the entry points without C linkage of their own.
extern "C" {
#include <frei0r.h>
}

// The editor module's seven, then the matte's and the further boxes', then the soft key's:
// projects saved with the first seven, or the first 27, open unchanged.
constexpr int kParameterCount = 40;

// Name, type and explanation of parameter `index` (0 .. kParameterCount - 1).
void parameter_info(f0r_param_info_t *info, int index);

// frei0r's value for parameter `index`: an f0r_param_color_t, a double (a switch: on from 0.5) or
// a string, as the type says. Numbers outside 0..1 are clamped; a name among a string's choices
// that is not known changes nothing.
void set_parameter(KeySettings *settings, const void *value, int index);
void get_parameter(const KeySettings &settings, void *value, int index);

#endif
