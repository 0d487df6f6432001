# 32-bit Linux programs (i386) from the 64-bit machine's compilers: g++-multilib, with libraries
# from Debian's i386 packages (dpkg --add-architecture i386; scripts/install-deps.sh does both).
#
# Where the kernel starts 32-bit programs itself they run as they are. Where it cannot, name the
# user-mode emulator, and CTest runs every test program through it:
#   -DORMELT_I386_EMULATOR=/usr/bin/qemu-i386-static
# Programs that the tests start as children (the host) then need the emulator registered with
# binfmt_misc as well; scripts/test.sh does that.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT -m32)
endforeach()
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

# Only i386 libraries: the 64-bit machine's own are never found, even where their headers would do.
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)

set(ORMELT_I386_EMULATOR "" CACHE FILEPATH "Runs the 32-bit test programs (empty: none needed)")
if(ORMELT_I386_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ORMELT_I386_EMULATOR})
endif()
