# Toolchain of the 32-bit tree (scripts/i386): the host's compilers with
# -m32 (Debian multilib), 32-bit libraries from /usr/lib32. This machine
# cannot start i386 programs itself, so ctest and the test discovery run them
# through qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i386)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# 64-bit file offsets and inode numbers: without them readdir() and stat()
# fail with EOVERFLOW on file systems whose inode numbers pass 2^32.
set(CMAKE_C_FLAGS_INIT "-m32 -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-m32 -D_FILE_OFFSET_BITS=64")
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)

set(CMAKE_LIBRARY_PATH /usr/lib32)
set(ZLIB_LIBRARY /usr/lib32/libz.so CACHE FILEPATH "32-bit zlib")
set(ZLIB_INCLUDE_DIR /usr/include CACHE PATH "zlib headers")

set(CMAKE_CROSSCOMPILING_EMULATOR "qemu-i386;-L;/")
