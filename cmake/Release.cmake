# The release configuration (scripts/release.sh): two builds of one commit give
# the same bytes, whichever folders the tree and the build are in and whenever
# they run. Included before any target is defined, so every target gets it.

# No folder of this machine in the executables or their debug information
# (__FILE__, assertion texts, DWARF file names and compilation folders). GCC
# tries the last map first, so the build folder, the longer match when it lies
# inside the tree, comes second.
add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}=/orv/src>
                    $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}=/orv/build>)
# Debug information, split off into files of its own by scripts/release.sh:
# GCC emits the same code with and without -g.
add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-g>)
# The PE header's time stamp would be the time of the link.
add_link_options(-Wl,--no-insert-timestamp)
# A link map beside each executable (<name>.exe.map): which objects of the
# toolchain's libraries the link took, for THIRD-PARTY-NOTICES.txt
# (scripts/release_notices.py). It changes nothing in the executable.
add_link_options(LINKER:-Map=%.map)
