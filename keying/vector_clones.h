// Marks a loop kernel for compilation in several instruction-set variants, picked once at load
// time by the processor that runs it. Where the toolchain has no load-time dispatch (Windows, or a
// compiler without target_clones), the kernel is compiled once for the build's own target, so
// every build keeps a portable path.
#ifndef ORMELT_KEYING_VECTOR_CLONES_H
#define ORMELT_KEYING_VECTOR_CLONES_H

#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && !defined(__clang__) &&         \
    !defined(ORMELT_NO_VECTOR_CLONES)
#define ORMELT_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define ORMELT_VECTOR_CLONES
#endif

#endif
