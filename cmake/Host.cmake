# Native build of the portable core and its unit tests, under ASan and UBSan.
option(ORV_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" ON)
if(ORV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  target_compile_options(orv_core PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
endif()

find_package(GTest REQUIRED)
enable_testing()
include(GoogleTest)
add_subdirectory(tests/core)
