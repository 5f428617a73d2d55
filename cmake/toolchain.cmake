# The compiler and linker settings that every target shares.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG -D_FORTIFY_SOURCE=2 -fstack-protector-strong")
set(CMAKE_CXX_FLAGS_SANITIZED "-O1 -gline-tables-only -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS")

add_compile_options(-fPIC -ffunction-sections -fdata-sections -Wall -Wextra -Wno-missing-field-initializers)
add_link_options(LINKER:--gc-sections LINKER:-z,relro,-z,now,-z,noexecstack)

if(QUORVAN_WERROR)
  add_compile_options(-Werror)
endif()

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 raises these inside std::string and std::vector on correct code (GCC bugs 105329 and 107852).
  add_compile_options(-Wno-restrict -Wno-stringop-overflow -Wno-stringop-overread -Wno-array-bounds)
  string(REPLACE -gline-tables-only -g1 CMAKE_CXX_FLAGS_SANITIZED "${CMAKE_CXX_FLAGS_SANITIZED}")
  # Instrumented code makes it see reads of an empty std::optional that are not there.
  string(APPEND CMAKE_CXX_FLAGS_SANITIZED " -Wno-maybe-uninitialized")
else()
  # Without a time stamp in it, the precompiled header can come from ccache.
  add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
endif()

if(QUORVAN_SANITIZERS)
  add_compile_options(-fsanitize=${QUORVAN_SANITIZERS} -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${QUORVAN_SANITIZERS})
endif()

find_program(LLD ld.lld)
if(LLD)
  add_link_options(-fuse-ld=lld)
endif()

find_program(CCACHE ccache)
if(CCACHE)
  # With paths relative to the source folder, several checkouts share one cache.
  set(CMAKE_CXX_COMPILER_LAUNCHER
      env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CCACHE})
endif()

# Thin archives name their objects instead of copying them.
set(CMAKE_CXX_ARCHIVE_CREATE "<CMAKE_AR> qcsT <TARGET> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_FINISH "")
