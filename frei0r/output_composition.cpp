#include "frei0r/output_composition.h"

#include <cstring>

#include "keying/engine_state.h"
#include "keying/vector_clones.h"

namespace {

// A pixel in frei0r's RGBA8888 byte order, whatever the machine's.
uint32_t rgba(unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
    const unsigned char bytes[4] = {r, g, b, a};
    uint32_t pixel;
    std::memcpy(&pixel, bytes, sizeof pixel);
    return pixel;
}

uint32_t rgba(const unsigned char colour[3], unsigned char a) {
    return rgba(colour[0], colour[1], colour[2], a);
}

// Every mode as one rule, so that one branch-free loop serves them all:
//   keyed pixels:              keyed
//   LABEL_MATCH, if rejected_shown: rejected
//   every other pixel:         ((in >> shift) & keep) | add
struct Rule {
    uint32_t keyed;
    uint32_t rejected;
    uint32_t rejected_shown; // all ones or zero
    unsigned shift;
    uint32_t keep;
    uint32_t add;
};

Rule rule_for(const KeySettings &settings) {
    const uint32_t black = rgba(0, 0, 0, 255), white = rgba(255, 255, 255, 255);
    const uint32_t painted = rgba(settings.repl, 255);
    switch (settings.output) {
    case OUTPUT_MASK:
        return Rule{black, 0, 0, 0, 0, white};
    case OUTPUT_INVERTED_MASK:
        return Rule{white, 0, 0, 0, 0, black};
    case OUTPUT_TRANSPARENT:
        return Rule{rgba(settings.repl, 0), 0, 0, 0, ~0u, 0};
    case OUTPUT_REGIONS: {
        unsigned char second[3];
        rejected_colour(settings.repl, second);
        // Shifting the whole pixel right by one and clearing each byte's top bit halves each
        // byte on either byte order.
        return Rule{painted, rgba(second, 255), ~0u, 1, rgba(127, 127, 127, 0), rgba(0, 0, 0, 255)};
    }
    case OUTPUT_PAINT:
    default:
        return Rule{painted, 0, 0, 0, ~0u, 0};
    }
}

ORMELT_VECTOR_CLONES
void apply_rule(const Rule &rule, const uint32_t *in, const signed char *labels, uint32_t *out,
                size_t count) {
    const uint32_t keyed = rule.keyed, rejected = rule.rejected, shown = rule.rejected_shown;
    const uint32_t keep = rule.keep, add = rule.add;
    const unsigned shift = rule.shift;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t is_keyed = 0u - uint32_t(labels[i] == LABEL_KEYED);
        const uint32_t is_rejected = (0u - uint32_t(labels[i] == LABEL_MATCH)) & shown;
        const uint32_t other = ((in[i] >> shift) & keep) | add;
        out[i] =
            (keyed & is_keyed) | (rejected & is_rejected) | (other & ~(is_keyed | is_rejected));
    }
}

} // namespace

void rejected_colour(const unsigned char repl[3], unsigned char colour[3]) {
    long farthest = -1;
    for (int corner = 1; corner < 8; ++corner) {
        long distance = 0;
        unsigned char candidate[3];
        for (int c = 0; c < 3; ++c) {
            candidate[c] = (corner >> (2 - c)) & 1 ? 255 : 0;
            const long d = long(candidate[c]) - long(repl[c]);
            distance += d * d;
        }
        if (distance > farthest) {
            farthest = distance;
            std::memcpy(colour, candidate, 3);
        }
    }
}

void compose_output(const KeySettings &settings, const uint32_t *in, const signed char *labels,
                    uint32_t *out, size_t count) {
    apply_rule(rule_for(settings), in, labels, out, count);
}
