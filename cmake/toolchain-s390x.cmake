# Cross build for the big-endian 64-bit target (s390x): the GNU cross
# compilers, the target's libraries from /usr/s390x-linux-gnu, and qemu to run
# the test executables (and their test discovery) on this machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(TRL_S390X_TRIPLE s390x-linux-gnu)
set(TRL_S390X_SYSROOT /usr/${TRL_S390X_TRIPLE})

set(CMAKE_C_COMPILER ${TRL_S390X_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TRL_S390X_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH ${TRL_S390X_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L points qemu at the target's dynamic loader and shared libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L ${TRL_S390X_SYSROOT})
