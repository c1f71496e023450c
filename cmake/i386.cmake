# Toolchain of the 32-bit tree: clang at -m32 on the i386 libraries of
# g++-multilib; the programs run under qemu-i386 (package qemu-user), which
# also lists the GoogleTest cases.
# 64-bit file offsets and inode numbers, as the file systems here have them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_FLAGS_INIT "-m32 -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-m32 -D_FILE_OFFSET_BITS=64")
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
find_program(ZQ_QEMU_I386 qemu-i386 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZQ_QEMU_I386})
set(ZQ_I386 ON CACHE BOOL "32-bit tree: the foundation library, the OMF library and the 32-bit deliverables" FORCE)
