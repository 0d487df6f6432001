// How many threads to decode a video on, from its frame size and how densely it is coded.
#ifndef ORMELT_HOST_MEDIA_DECODER_THREADS_H
#define ORMELT_HOST_MEDIA_DECODER_THREADS_H

// Threads for a decoder of `w` x `h` frames coded at `bits_per_pixel` bits per pixel and frame
// (0: not known); 0 lets the decoder take one for each core and one more.
int decoder_threads_for(int w, int h, double bits_per_pixel);

#endif
